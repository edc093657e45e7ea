// Register access. Each helper makes exactly the loads and stores it names,
// one seam call (one instruction on the Pi) per access.
#include "hw/board.h"
#include "hw/platform.h"

uint32_t ch_peri_read(volatile uint32_t* reg) {
  // The first read may return data of an earlier access to another block
  // (the bus does not keep reads in order across peripherals); the second
  // is the register's own value.
  mmio_read(reg);
  return mmio_read(reg);
}

uint32_t ch_peri_read_nb(volatile uint32_t* reg) { return mmio_read(reg); }

void ch_peri_write(volatile uint32_t* reg, uint32_t value) {
  // Written twice so that a write that overtakes an earlier one to another
  // block still lands.
  mmio_write(reg, value);
  mmio_write(reg, value);
}

void ch_peri_write_nb(volatile uint32_t* reg, uint32_t value) { mmio_write(reg, value); }

void ch_peri_set_bits(volatile uint32_t* reg, uint32_t value, uint32_t mask) {
  uint32_t old = ch_peri_read(reg);
  ch_peri_write(reg, (old & ~mask) | (value & mask));
}
