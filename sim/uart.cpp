// The UART of the simulated board: dev/ttyAMA0 is the slave of a pty whose
// master is served on a thread of its own.
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "sim/register_block.h"
#include "sim/sim.h"

namespace hwsim {

void start_uart(const std::string& root) {
  int master = -1;
  int slave = -1;
  char name[128] = {};
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
    std::fprintf(stderr, "hwsim: cannot open a pty for the UART: %s\n", std::strerror(errno));
    std::exit(1);
  }
  termios raw{};
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  if (symlink(name, (root + "/dev/ttyAMA0").c_str()) != 0) {
    std::fprintf(stderr, "hwsim: cannot link dev/ttyAMA0: %s\n", std::strerror(errno));
    std::exit(1);
  }
  // Nothing is wired to the UART yet: the line swallows what is sent.
  std::thread([master] {
    char buf[256];
    while (::read(master, buf, sizeof buf) > 0) {
    }
  }).detach();
  (void)slave;  // kept open so that the line stays up while nobody else has it open
}

}  // namespace hwsim
