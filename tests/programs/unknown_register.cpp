// Reads BSC1 at offset 0x20, where the controller has no register, then
// writes there, and prints what the read gave: a driver bug, as the simulated
// board shows it.
#include <cstdio>

#include "hw/hw.h"

int main() {
  constexpr unsigned PAST_CLKT = 0x20 / sizeof(uint32_t);
  uint32_t value = ch_peri_read_nb(bcm2835_bsc01 + PAST_CLKT);
  ch_peri_write_nb(bcm2835_bsc01 + PAST_CLKT, 0x1234);
  std::printf("read %u\n", value);
  return 0;
}
