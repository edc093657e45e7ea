// Board start-up, the mapped register blocks and the register helpers.
#pragma once

#include <sys/time.h>

#include <cstdint>

// Physical addresses of the peripheral blocks (Pi 2 and 3).
constexpr uint32_t BCM2835_PERI_BASE = 0x3F000000;
constexpr uint32_t GPIO_BASE = BCM2835_PERI_BASE + 0x200000;
constexpr uint32_t BSC0_BASE = BCM2835_PERI_BASE + 0x205000;
constexpr uint32_t BSC1_BASE = BCM2835_PERI_BASE + 0x804000;
constexpr uint32_t SPI0_BASE = BCM2835_PERI_BASE + 0x204000;
constexpr unsigned BLOCK_SIZE = 4096;

// One memory-mapped register block.
struct bcm2835_peripheral {
  uint32_t phys_base;           // offset into /dev/mem, a multiple of 4096
  int32_t dev_fd;               // 0 before any attempt, negative after a failed open
  void* map_base;               // the 4096-byte mapping, or the mapping call's failure value
  volatile uint32_t* regs;      // map_base once the mapping succeeded, else 0
};

extern bcm2835_peripheral gpio;
extern bcm2835_peripheral bsc_rev1;
extern bcm2835_peripheral bsc_rev2;
extern bcm2835_peripheral bsc0;
extern volatile uint32_t* bcm2835_bsc01;
extern volatile uint32_t* spi0;
extern struct timeval start_program;
extern struct timeval end_point;

// Register access. The doubled forms access the register twice (a read
// returns the second value); the _nb forms once. Each access is one volatile
// 32-bit load or store.
uint32_t ch_peri_read(volatile uint32_t* reg);
uint32_t ch_peri_read_nb(volatile uint32_t* reg);
void ch_peri_write(volatile uint32_t* reg, uint32_t value);
void ch_peri_write_nb(volatile uint32_t* reg, uint32_t value);
void ch_peri_set_bits(volatile uint32_t* reg, uint32_t value, uint32_t mask);

// Maps size bytes of fd at offset; returns the mapping or MAP_FAILED (and
// prints "bcm2835_init: <name> mmap failed: <error>").
void* mapmem(const char* name, unsigned size, int fd, long offset);

// The board revision, 1 or 2, from the Revision line of /proc/cpuinfo (read
// once; later calls answer from memory). Ends the process with status 1 when
// no revision can be found. Fills bsc0 from bsc_rev1 or bsc_rev2.
int getBoardRev();

// The revision that a "Revision" line (as read, line end included) stands
// for: 1 or 2, or 0 when the line holds no digit.
int boardRevisionFromLine(const char* line);
