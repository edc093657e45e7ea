// The kernel's sysfs GPIO interface on the simulated board.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "sim/register_block.h"
#include "sim/seam.h"
#include "sim/sim.h"

namespace hwsim {

void start_sysfs_gpio(const std::string& root) {
  for (const char* name : {"/sys/class/gpio/export", "/sys/class/gpio/unexport"}) {
    std::ofstream(root + name).flush();
  }
}

namespace seam {

int board_poll(struct pollfd* fds, nfds_t count, int timeout_ms) {
  return poll(fds, count, timeout_ms);
}

}  // namespace seam
}  // namespace hwsim
