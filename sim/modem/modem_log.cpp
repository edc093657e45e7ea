// The log of the virtual module's line (HWSIM_MODEM_LOG).
#include "sim/modem/modem_log.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "sim/common/monotonic.h"

namespace hwsim {
namespace {

// Copies the bytes that pass on the port's line into a file, as timed records. start_modem_log
// opens the file and hangs one tap on each direction; both taps call record, which shares one
// descriptor and one lock between them.
constexpr char FROM_HOST = 'H';
constexpr char FROM_MODULE = 'M';

struct ModemLog {
  ~ModemLog() {
    if (fd >= 0) ::close(fd);
  }
  int fd = -1;
  std::mutex lock;  // the test end writes to the host from its own thread
};

// Builds the whole record in memory first, with a header of 1 + 8 + 4 = 13 bytes, so 3 bytes of
// traffic make 16 in the file.
void record(ModemLog& log, char direction, const char* bytes, size_t count) {
  uint64_t t_ns = monotonic_ns();
  uint32_t length = static_cast<uint32_t>(count);
  std::string entry(1, direction);
  entry.append(reinterpret_cast<const char*>(&t_ns), sizeof t_ns);
  entry.append(reinterpret_cast<const char*>(&length), sizeof length);
  entry.append(bytes, count);
  // Held until the last byte is out, so a record written in several pieces is not mixed with
  // another.
  std::lock_guard<std::mutex> hold(log.lock);
  size_t written = 0;
  while (written < entry.size()) {
    ssize_t n = ::write(log.fd, entry.data() + written, entry.size() - written);
    if (n < 0 && errno == EINTR) continue;
    // A failed write ends this record without telling the port.
    if (n <= 0) return;
    written += static_cast<size_t>(n);
  }
}

}  // namespace

void start_modem_log(ModemPort& port) {
  const char* path = std::getenv("HWSIM_MODEM_LOG");
  if (!path || !*path) return;
  auto log = std::make_shared<ModemLog>();  // for as long as the port keeps its taps
  // An existing file is emptied at each start.
  log->fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (log->fd < 0) {
    std::fprintf(stderr, "hwsim: cannot write the file that HWSIM_MODEM_LOG names, %s: %s\n", path,
                 std::strerror(errno));
    std::exit(1);
  }
  // Each tap holds its own reference to the log; the file closes when the last is gone.
  port.set_taps([log](const char* bytes, size_t count) { record(*log, FROM_HOST, bytes, count); },
                [log](const char* bytes, size_t count) { record(*log, FROM_MODULE, bytes, count); });
}

}  // namespace hwsim
