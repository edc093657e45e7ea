// Closed standard descriptors, opened on /dev/null.
#include "hw/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

bool isClosed(int fd) { return fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

}  // namespace

void openStandardStreams() {
  // In ascending order, so that each open, which takes the lowest free
  // number, takes the one that is closed.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (!isClosed(fd)) continue;
    // Where there is no /dev/null (a bare chroot), the root folder holds the
    // number just as well: reads and writes on it fail, and reach nothing.
    if (open("/dev/null", O_RDWR) < 0) open("/", O_RDONLY | O_DIRECTORY);
  }
}
