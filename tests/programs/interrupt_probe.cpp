// Runs pin-change interrupt operations on the simulated board, named on the
// command line, for the tests of their exit paths and of the pin chip's
// numbering:
//   attach PIN rising|falling|both   detach PIN   fault NAME
//   drive PIN LEVEL   idle PIN (until its watcher waits)   wait (10 s)
//   calls (prints "calls N": the handler's calls so far)
//   exported PIN (prints "exported PIN 0|1")
//   writes (prints "write FILE TEXT ERROR" for each sysfs write so far)
// Prints "survived" if every action returned.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hw/hw.h"
#include "sim/sim.h"

namespace {

constexpr int IDLE_TIMEOUT_MS = 10000;
constexpr unsigned WAIT_S = 10;

std::atomic<int> calls{0};
void handler() { ++calls; }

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
      const bool idle = hwKernelPath() ? hwsim::gpio_line_wait_idle(pin, IDLE_TIMEOUT_MS)
                                       : hwsim::sysfs_wait_idle(pin, IDLE_TIMEOUT_MS);
      if (!idle) printf("no watcher on %d\n", pin);
    } else if (action == "calls") {
      printf("calls %d\n", calls.load());
    } else if (action == "exported") {
      int pin = atoi(next());
      printf("exported %d %d\n", pin, hwsim::sysfs_exported(pin) ? 1 : 0);
    } else if (action == "writes") {
      for (const hwsim::SysfsWrite& w : hwsim::sysfs_writes()) {
        printf("write %s %s %d\n", w.file.c_str(), w.text.c_str(), w.error);
      }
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
