// The line between a host and a virtual GSM module: the master side of a
// pty served on a thread of its own, or one connected socket after another.
// The module's bytes go out at the times it gives; the host's bytes reach it
// as they arrive.
#pragma once

#include <poll.h>

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "sim/modem/gsm_module.h"

namespace hwsim {

class ModemPort {
 public:
  using Sink = std::function<void(const char* bytes, size_t count)>;

  // Serves master (made non-blocking) for module until the process ends.
  // A hang-up (nobody holds the slave open) is waited out.
  ModemPort(int master, GsmModule* module);
  // A port with no line yet: serve_pty or serve_stream gives it one.
  explicit ModemPort(GsmModule* module);
  ModemPort(const ModemPort&) = delete;
  ModemPort& operator=(const ModemPort&) = delete;

  // Serves master (made non-blocking) on a thread of its own from now until
  // the process ends, as the two-argument constructor does.
  void serve_pty(int master);

  // Serves one connected stream socket on the calling thread, and returns
  // when the peer has closed it (the socket is left to the caller to close).
  // What the module sent while no line was there is lost, as on a cable
  // that was pulled.
  void serve_stream(int fd);

  // With a sink the module is cut off the line: the host's bytes go to the
  // sink, and what the module sends is dropped. An empty sink puts the module
  // back.
  void set_sink(Sink sink);

  // Observers of the line, for logs: every byte from the host as it arrives,
  // and every byte to the host as it is handed to the line. Add them before
  // the line is served (serve_pty, serve_stream); they are called on the
  // serving thread (to the host also on the thread of write_to_host), in the
  // order added.
  void add_taps(Sink from_host, Sink to_host);

  // Bytes to the host, all of them (for whoever holds the sink).
  void write_to_host(const std::string& bytes);

  // A pty hands the host each byte as the module's transmitter lets it go;
  // a host's UART hands its reader the bytes in loads of its receive FIFO's
  // trigger, or what it holds once the line has been idle for idle_ns (its
  // receive timeout). trigger 0 (the default): byte by byte. Set it before
  // the line is served.
  void set_host_fifo(size_t trigger, uint64_t idle_ns);

  // Stops the line between two writes, for a program about to end: no byte
  // is then on the line whose taps have not seen it yet.
  std::unique_lock<std::mutex> hold_line();

 private:
  // Serves fd until the process ends (pty) or the peer hangs up (stream).
  void serve(int fd, bool stream);
  // One write to the line; -1 with errno as write(2).
  ssize_t put(int fd, bool stream, const char* bytes, size_t count);
  void wake();
  // The wait of the line's thread on virtual time.
  void wait_on_board(struct pollfd* fds, uint64_t due);

  int line_ = -1;        // the fd being served, -1 between two connections
  bool stream_ = false;  // line_ is a socket: it ends when the peer hangs up
  int wake_fd_;
  GsmModule* module_;
  std::mutex lock_;
  std::mutex put_lock_;  // a write to the line and its taps, as one
  Sink sink_;
  std::vector<Sink> from_host_taps_;
  std::vector<Sink> to_host_taps_;
  std::string pending_;  // module bytes the line has not taken yet
  size_t fifo_trigger_ = 0;
  uint64_t fifo_idle_ns_ = 0;
  std::string fifo_;          // in the host's receiver, not handed over yet
  uint64_t fifo_last_ns_ = 0; // when its last byte came
};

}  // namespace hwsim
