// Board start-up, the mapped register blocks and the register helpers.
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <cstdint>

// The peripheral blocks, as offsets from the peripherals' physical base.
constexpr uint32_t GPIO_OFFSET = 0x200000;
constexpr uint32_t BSC0_OFFSET = 0x205000;
constexpr uint32_t BSC1_OFFSET = 0x804000;
constexpr uint32_t SPI0_OFFSET = 0x204000;

// The base and the blocks' addresses on the Pi 2 and 3: what the globals hold
// at load, and the base when the device tree cannot tell (the Pi 4 has its
// peripherals at 0xFE000000).
constexpr uint32_t BCM2835_PERI_BASE = 0x3F000000;
constexpr uint32_t GPIO_BASE = BCM2835_PERI_BASE + GPIO_OFFSET;
constexpr uint32_t BSC0_BASE = BCM2835_PERI_BASE + BSC0_OFFSET;
constexpr uint32_t BSC1_BASE = BCM2835_PERI_BASE + BSC1_OFFSET;
constexpr uint32_t SPI0_BASE = BCM2835_PERI_BASE + SPI0_OFFSET;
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
// prints "bcm2835_init: <name> mmap failed: <error>"). offset is a physical
// address: where long has 32 bits, one above 2 GB (the Pi 4's) arrives
// negative and is taken as the unsigned address it stands for.
void* mapmem(const char* name, unsigned size, int fd, long offset);

// The physical base of the peripherals: the first range of the device tree's
// /proc/device-tree/soc/ranges (0x3F000000 on the Pi 2 and 3, 0xFE000000 on
// the Pi 4), or BCM2835_PERI_BASE when the file is missing or says nothing
// usable (nor a base of a board the register path knows: nothing else is
// ever mapped). Read once; later calls answer from memory. Serial's construction
// moves gpio, bsc_rev1 and bsc_rev2 to it, before the board revision copies
// one of them into bsc0.
uint32_t peripheralBase();

// The board revision, 1 or 2, from the Revision line of /proc/cpuinfo, or,
// when the file has none (mainline 64-bit kernels print none), from the
// device tree's /proc/device-tree/system/linux,revision. Read once; later
// calls answer from memory. Ends the process with status 1 when neither
// gives a revision. Fills bsc0 from bsc_rev1 or bsc_rev2.
int getBoardRev();

// The revision that a "Revision" line (as read, line end included) stands
// for: 1 or 2, or 0 when the line holds no digit.
int boardRevisionFromLine(const char* line);

// The device tree's properties as the kernel shows them: cells of 32 bits,
// big-endian, one after the other.
//
// The parent address of the first range of a "ranges" property: its second
// cell, or, when that is 0, its third (the Pi 4's parent addresses have two
// cells, the upper one 0). 0 when the bytes hold neither.
uint32_t peripheralBaseFromRanges(const uint8_t* bytes, size_t length);
// The same where the root's #address-cells gives the parent address's cells
// (1 on the Pi 2 and 3, 2 on the Pi 4 and 5): a two-cell address whose upper
// cell is not 0 lies above 4 GB (the Pi 5's 0x10_7C000000) and gives 0.
uint32_t peripheralBaseFromRanges(const uint8_t* bytes, size_t length, uint32_t parentCells);
// The peripheral bases of the boards the register path serves: 0x20000000
// (BCM2835), 0x3F000000 (BCM2836, 2837), 0xFE000000 (BCM2711).
bool knownPeripheralBase(uint32_t base);
// The root's #address-cells (one cell): its value, or 0 when the bytes are
// not one cell.
uint32_t addressCellsFromProperty(const uint8_t* bytes, size_t length);
// The board's Revision line (from /proc/cpuinfo, else the device tree's
// linux,revision as such a line), read once; null when neither has one.
const char* boardRevisionLine();
// The text of a linux,revision property (one cell) as a Revision line gives
// the code: its hex digits, at least four, and a line end. False, with text
// untouched, unless the bytes are exactly one cell.
bool revisionTextFromCell(const uint8_t* bytes, size_t length, char* text, size_t size);
