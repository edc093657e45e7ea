// The line between a host and a virtual GSM module: the master side of a
// pty, served on a thread of its own. The module's bytes go out at the times
// it gives; the host's bytes reach it as they arrive.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

#include "sim/gsm_module.h"

namespace hwsim {

class ModemPort {
 public:
  using Sink = std::function<void(const char* bytes, size_t count)>;

  // Serves master (made non-blocking) for module until the process ends.
  ModemPort(int master, GsmModule* module);
  ModemPort(const ModemPort&) = delete;
  ModemPort& operator=(const ModemPort&) = delete;

  // With a sink the module is cut off the line: the host's bytes go to the
  // sink, and what the module sends is dropped. An empty sink puts the module
  // back.
  void set_sink(Sink sink);

  // Bytes to the host, all of them (for whoever holds the sink).
  void write_to_host(const std::string& bytes);

 private:
  void serve();
  void wake();

  int master_;
  int wake_fd_;
  GsmModule* module_;
  std::mutex lock_;
  Sink sink_;
  std::string pending_;  // module bytes the pty has not taken yet
};

}  // namespace hwsim
