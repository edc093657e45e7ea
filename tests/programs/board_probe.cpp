// Starts the hardware layer on the simulated board and reports what start-up
// left behind, one "name value" line each. Used by the start-up tests, which
// run it with faults and board settings in its environment.
#include <cstdio>
#include <cstring>
#include <string>

#include "hw/hw.h"
#include "sim/sim.h"

int main(int argc, char** argv) {
  printf("rev %d\n", getBoardRev());
  printf("bsc0 0x%08x %d %p %p\n", bsc0.phys_base, bsc0.dev_fd, bsc0.map_base,
         static_cast<void*>(const_cast<uint32_t*>(bsc0.regs)));
  printf("cpuinfo-lookups %d\n", hwsim::path_lookups("/proc/cpuinfo"));
  printf("gpio-mapped %d\n", gpio.regs != nullptr ? 1 : 0);
  printf("bsc1-mapped %d\n", bcm2835_bsc01 != nullptr ? 1 : 0);
  printf("spi0-mapped %d\n", spi0 != nullptr ? 1 : 0);
  // Optional actions after start-up, named on the command line.
  for (int i = 1; i < argc; ++i) {
    std::string action = argv[i];
    if (action == "pins") {
      pinMode(4, OUTPUT);
      digitalWrite(4, HIGH);
      printf("read4 %d\n", digitalRead(4));
      ch_gpio_fsel(2, 4);
      printf("pins-survived 1\n");
    } else if (action == "delay-1s") {
      delayMicroseconds(1000000);
      printf("slept 1\n");
    }
  }
  return 0;
}
