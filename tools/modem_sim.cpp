// modem-sim: the virtual GSM module on a pty of its own, for any serial tool
// (picocom, minicom, a program of your own) to talk to.
//
//   modem-sim [--link PATH] [--burst]
//
// Prints the path of the pty's slave on the first line of standard output,
// starts with the module switched on, and serves until SIGINT or SIGTERM.
// The HWSIM_MODEM* variables set the module up as on the simulated board.
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "sim/gsm_module.h"
#include "sim/modem_port.h"

namespace {

void usage(FILE* to) {
  std::fprintf(to,
               "usage: modem-sim [--link PATH] [--burst]\n"
               "  --link PATH  also make PATH a symbolic link to the pty (removed at exit)\n"
               "  --burst      send without pacing at the line rate of 115200 baud\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::string link;
  bool burst = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--link" && i + 1 < argc) {
      link = argv[++i];
    } else if (arg == "--burst") {
      burst = true;
    } else if (arg == "--help" || arg == "-h") {
      usage(stdout);
      return 0;
    } else {
      std::fprintf(stderr, "modem-sim: unknown argument '%s'\n", arg.c_str());
      usage(stderr);
      return 2;
    }
  }

  // Signals are taken by sigwait below, never by a handler on another thread.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  int master = -1, slave = -1;
  char name[128] = {};
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
    std::fprintf(stderr, "modem-sim: cannot open a pty: %s\n", std::strerror(errno));
    return 1;
  }
  termios raw{};
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  cfsetispeed(&raw, B115200);
  cfsetospeed(&raw, B115200);
  tcsetattr(slave, TCSANOW, &raw);
  // The slave stays open here, so that the line does not hang up between
  // two users.

  if (!link.empty()) {
    unlink(link.c_str());
    if (symlink(name, link.c_str()) != 0) {
      std::fprintf(stderr, "modem-sim: cannot make the link %s to %s: %s\n", link.c_str(), name,
                   std::strerror(errno));
      return 1;
    }
  }

  hwsim::ModemSettings settings = hwsim::modem_settings_from_env();
  settings.powered = true;  // there is no power key to press here
  if (burst) settings.timing.byte_ns = 0;
  hwsim::GsmModule module(settings);
  hwsim::ModemPort port(master, &module);

  std::printf("%s\n", name);
  std::fflush(stdout);
  std::fprintf(stderr, "modem-sim: serving the virtual GSM module on %s%s%s; stop with Ctrl-C\n",
               name, link.empty() ? "" : " and ", link.c_str());

  int signal_number = 0;
  sigwait(&stop, &signal_number);
  if (!link.empty()) unlink(link.c_str());
  std::fflush(stdout);
  // The port's thread serves until the process ends.
  _exit(0);
}
