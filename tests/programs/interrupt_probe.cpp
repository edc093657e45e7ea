// Runs pin-change interrupt operations on the simulated board, named on the
// command line, for the tests of their exit paths:
//   attach PIN rising|falling|both   detach PIN   fault NAME
//   drive PIN LEVEL   idle PIN (until its watcher waits)   wait (10 s)
// Prints "survived" if every action returned.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hw/hw.h"
#include "sim/sim.h"

namespace {

constexpr int IDLE_TIMEOUT_MS = 10000;
constexpr unsigned WAIT_S = 10;

void handler() {}

Digivalue modeNamed(const char* name) {
  if (strcmp(name, "rising") == 0) return RISING;
  if (strcmp(name, "falling") == 0) return FALLING;
  return BOTH;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string action = argv[i];
    auto next = [&]() -> const char* {
      if (i + 1 >= argc) {
        fprintf(stderr, "interrupt_probe: %s needs an argument\n", action.c_str());
        exit(2);
      }
      return argv[++i];
    };
    if (action == "attach") {
      int pin = atoi(next());
      attachInterrupt(pin, handler, modeNamed(next()));
    } else if (action == "detach") {
      detachInterrupt(atoi(next()));
    } else if (action == "fault") {
      hwsim::set_fault(next(), true);
    } else if (action == "drive") {
      int pin = atoi(next());
      hwsim::drive_pin(pin, atoi(next()));
    } else if (action == "idle") {
      int pin = atoi(next());
      if (!hwsim::sysfs_wait_idle(pin, IDLE_TIMEOUT_MS)) printf("no watcher on %d\n", pin);
    } else if (action == "wait") {
      sleep(WAIT_S);
    } else {
      fprintf(stderr, "interrupt_probe: unknown action %s\n", action.c_str());
      return 2;
    }
  }
  printf("survived\n");
  return 0;
}
