// Starts the hardware layer on the simulated board and reports what start-up
// left behind, one "name value" line each. Used by the start-up tests, which
// run it with faults and board settings in its environment.
//
// Actions after start-up, named on the command line:
//   blocks           reads one register through each mapping and reports the
//                    register model it reached (OTHER: none)
//   pins             runs every pin function, reports the GPIO accesses made
//   delay-1s         delayMicroseconds(1000000), reports the time it took
//   delay MS WATCH   delay(MS); a watcher ends the process after WATCH ms,
//                    printing "still-sleeping", if the delay has not returned
#include <sys/mman.h>
#include <time.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "hw/hw.h"
#include "sim/sim.h"

namespace {

uintptr_t address(const volatile void* p) { return reinterpret_cast<uintptr_t>(p); }

long long monotonicMicros() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

void runPins() {
  hwsim::trace_start();
  pinMode(4, OUTPUT);
  digitalWrite(4, HIGH);
  int level = digitalRead(4);
  digitalWrite(4, LOW);
  pinMode(4, INPUT);
  ch_gpio_fsel(2, GPIO_FSEL_ALT0);
  pinMode(17, OUTPUT);
  pinMode(27, OUTPUT);
  pinMode(22, INPUT);
  shiftOut(17, 27, MSBFIRST, 0xA5);
  uint8_t in = shiftIn(22, 27, LSBFIRST);
  digitalWriteSoft(4, HIGH);
  size_t gpioAccesses = 0;
  for (const hwsim::Access& a : hwsim::trace_stop()) {
    if (a.block == hwsim::Block::GPIO) ++gpioAccesses;
  }
  printf("read4 %d\n", level);
  printf("shiftin 0x%02x\n", in);
  printf("gpio-accesses %zu\n", gpioAccesses);
}

// Which model a read through the mapping reaches.
const char* blockReached(volatile uint32_t* regs) {
  if (regs == nullptr || regs == static_cast<volatile uint32_t*>(MAP_FAILED)) return "unmapped";
  hwsim::trace_start();
  ch_peri_read_nb(regs);
  std::vector<hwsim::Access> accesses = hwsim::trace_stop();
  return accesses.size() == 1 ? hwsim::block_name(accesses[0].block) : "?";
}

void runBlocks() {
  printf("block gpio %s\n", blockReached(gpio.regs));
  printf("block bsc1 %s\n", blockReached(bcm2835_bsc01));
  printf("block spi0 %s\n", blockReached(spi0));
}

}  // namespace

int main(int argc, char** argv) {
  printf("rev %d\n", getBoardRev());
  printf("bsc0 0x%08" PRIx32 " %" PRId32 " %#" PRIxPTR " %#" PRIxPTR "\n", bsc0.phys_base,
         bsc0.dev_fd, address(bsc0.map_base), address(bsc0.regs));
  printf("cpuinfo-lookups %d\n", hwsim::path_lookups("/proc/cpuinfo"));
  printf("peripheral-base 0x%08" PRIx32 "\n", peripheralBase());
  printf("gpio-phys 0x%08" PRIx32 "\n", gpio.phys_base);
  printf("bsc-templates 0x%08" PRIx32 " 0x%08" PRIx32 "\n", bsc_rev1.phys_base, bsc_rev2.phys_base);
  printf("gpio-mapped %d\n", gpio.regs != nullptr ? 1 : 0);
  printf("bsc1-mapped %d\n", bcm2835_bsc01 != nullptr ? 1 : 0);
  printf("spi0-mapped %d\n", spi0 != static_cast<volatile uint32_t*>(MAP_FAILED) ? 1 : 0);
  for (int i = 1; i < argc; ++i) {
    std::string action = argv[i];
    if (action == "pins") {
      runPins();
    } else if (action == "blocks") {
      runBlocks();
    } else if (action == "delay-1s") {
      long long start = monotonicMicros();
      delayMicroseconds(1000000);
      printf("slept-us %lld\n", monotonicMicros() - start);
    } else if (action == "delay" && i + 2 < argc) {
      long ms = std::strtol(argv[i + 1], nullptr, 10);
      long watchMs = std::strtol(argv[i + 2], nullptr, 10);
      i += 2;
      std::thread([watchMs] {
        std::this_thread::sleep_for(std::chrono::milliseconds(watchMs));
        printf("still-sleeping\n");
        std::exit(0);
      }).detach();
      delay(ms);
      printf("woke\n");
    }
  }
  fflush(stdout);
  return 0;
}
