// Start-up of the hardware layer: the board revision, the mapped register
// blocks and the origin of the clock. It runs before main, in the
// construction of Serial, Wire and SPI, which are defined here (in this
// order, and before every other global of the program) so that the order
// holds.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hw/hw.h"
#include "hw/hw_path.h"
#include "hw/kernel_devices.h"
#include "hw/platform.h"
#include "hw/standard_streams.h"

bcm2835_peripheral gpio = {GPIO_BASE, 0, nullptr, nullptr};
bcm2835_peripheral bsc_rev1 = {BSC0_BASE, 0, nullptr, nullptr};
bcm2835_peripheral bsc_rev2 = {BSC1_BASE, 0, nullptr, nullptr};
bcm2835_peripheral bsc0 = {0, 0, nullptr, nullptr};
volatile uint32_t* bcm2835_bsc01 = nullptr;
// Not mapped until SPI's construction: the mapping call's failure value.
volatile uint32_t* spi0 = reinterpret_cast<volatile uint32_t*>(~uintptr_t{0});
struct timeval start_program = {0, 0};
struct timeval end_point = {0, 0};

// The heap block that SPI0 is mapped over, held until the process ends. Not
// file-local: the compiler drops stores to a file-local pointer that nothing
// reads, and on the way out through exit(1) the block would count as leaked.
void* spi0Mem = nullptr;

namespace {

int REV = 0;

constexpr size_t CPUINFO_LINE = 120;
constexpr char REVISION_LABEL[] = "Revision";

const char* const SOC_RANGES = "/proc/device-tree/soc/ranges";
const char* const DEVICE_TREE_REVISION = "/proc/device-tree/system/linux,revision";
const char* const ROOT_ADDRESS_CELLS = "/proc/device-tree/#address-cells";
// Enough for the first range in either layout (three or four cells).
constexpr size_t RANGES_READ = 16;
// One cell, and a byte more to see that there is no more.
constexpr size_t REVISION_CELL_READ = 5;
// Room for one whole page that starts on a page boundary, wherever the block
// itself starts.
constexpr size_t SPI0_HEAP_BLOCK = 2 * BLOCK_SIZE - 1;

// Reads at most size bytes of a small file of the board; -1 when it cannot
// be opened or read.
ssize_t readBoardFile(const char* path, uint8_t* bytes, size_t size) {
  int fd = open(board_path(path).c_str(), O_RDONLY);
  if (fd < 0) return -1;
  ssize_t n = read(fd, bytes, size);
  close(fd);
  return n;
}

// The revision code of the device tree as a Revision line's text; false when
// the property is missing or not one cell.
bool revisionFromDeviceTree(char* line, size_t size) {
  uint8_t cell[REVISION_CELL_READ];
  ssize_t n = readBoardFile(DEVICE_TREE_REVISION, cell, sizeof cell);
  return n > 0 && revisionTextFromCell(cell, static_cast<size_t>(n), line, size);
}

// The blocks sit at their offsets from the peripheral base of this board.
void placePeripheralBlocks() {
  uint32_t base = peripheralBase();
  gpio.phys_base = base + GPIO_OFFSET;
  bsc_rev1.phys_base = base + BSC0_OFFSET;
  bsc_rev2.phys_base = base + BSC1_OFFSET;
}

// The parent address's cells in soc/ranges, from the root's #address-cells;
// 0 when the file cannot tell.
uint32_t parentAddressCells() {
  uint8_t cell[REVISION_CELL_READ];
  ssize_t n = readBoardFile(ROOT_ADDRESS_CELLS, cell, sizeof cell);
  return n > 0 ? addressCellsFromProperty(cell, static_cast<size_t>(n)) : 0;
}

// What the board says of its revision, read once for the choice of the way
// down and for getBoardRev.
struct RevisionRead {
  bool cpuinfoOpened = false;
  bool found = false;
  char line[CPUINFO_LINE] = {0};
};

const RevisionRead& revisionRead() {
  static const RevisionRead read = [] {
    RevisionRead r;
    FILE* cpuinfo = fopen(board_path("/proc/cpuinfo").c_str(), "r");
    if (!cpuinfo) return r;
    r.cpuinfoOpened = true;
    while (fgets(r.line, sizeof r.line, cpuinfo)) {
      if (strncmp(r.line, REVISION_LABEL, strlen(REVISION_LABEL)) == 0) {
        r.found = true;
        break;
      }
    }
    fclose(cpuinfo);
    // Mainline kernels print no Revision line; the firmware's device tree
    // still holds the code.
    if (!r.found) r.found = revisionFromDeviceTree(r.line, sizeof r.line);
    return r;
  }();
  return read;
}

}  // namespace

uint32_t peripheralBase() {
  static const uint32_t base = [] {
    uint8_t ranges[RANGES_READ];
    ssize_t n = readBoardFile(SOC_RANGES, ranges, sizeof ranges);
    uint32_t found = 0;
    if (n > 0) {
      const uint32_t cells = parentAddressCells();
      found = cells != 0 ? peripheralBaseFromRanges(ranges, static_cast<size_t>(n), cells)
                         : peripheralBaseFromRanges(ranges, static_cast<size_t>(n));
    }
    return knownPeripheralBase(found) ? found : BCM2835_PERI_BASE;
  }();
  return base;
}

const char* boardRevisionLine() {
  const RevisionRead& r = revisionRead();
  return r.found ? r.line : nullptr;
}

int getBoardRev() {
  if (REV != 0) return REV;

  const RevisionRead& read = revisionRead();
  if (!read.cpuinfoOpened) {
    fprintf(stderr, "Unable to open /proc/cpuinfo. Cannot determine board reivision.\n");
    exit(1);
  }
  const bool found = read.found;
  const char* line = read.line;

  // Without either there is nothing to scan: report it as a revision that
  // cannot be determined.
  int rev = found ? boardRevisionFromLine(line) : 0;
  if (rev == 0) {
    fprintf(stderr, "Unable to determine board revision from /proc/cpuinfo\n");
    fprintf(stderr, "  (Info not found in: %s\n", found ? line : "");
    exit(1);
  }
  bsc0 = rev == 1 ? bsc_rev1 : bsc_rev2;
  return rev;
}

void* mapmem(const char* name, unsigned size, int fd, long offset) {
  off_t at = static_cast<off_t>(static_cast<unsigned long>(offset));
  void* mapped = board_mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, at);
  if (mapped == MAP_FAILED) {
    fprintf(stderr, "bcm2835_init: %s mmap failed: %s\n", name, strerror(errno));
  }
  return mapped;
}

int WirePi::map_peripheral(bcm2835_peripheral* p) {
  p->dev_fd = open(board_path("/dev/mem").c_str(), O_RDWR | O_SYNC);
  if (p->dev_fd < 0) {
    printf("Failed to open /dev/mem, try checking permissions.\n");
    return -1;
  }
  p->map_base = board_mmap(nullptr, BLOCK_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, p->dev_fd,
                           p->phys_base);
  if (p->map_base == MAP_FAILED) {
    perror("mmap");
    return -1;
  }
  p->regs = static_cast<volatile uint32_t*>(p->map_base);
  return 0;
}

void WirePi::unmap_peripheral(bcm2835_peripheral* p) {
  munmap(p->map_base, BLOCK_SIZE);
  close(p->dev_fd);
}

// Serial is the first object constructed: before anything is opened, the
// standard descriptors are made sure of.
// The way down is chosen here, before anything of the board is touched; the
// kernel path maps nothing and opens its devices as they are first used.
SerialPi::SerialPi() : devicePath("/dev/ttyAMA0"), readTimeout(1000) {
  openStandardStreams();
  if (hwPath() == HwPath::Kernel) {
    kernel_path::startGpio();
    return;
  }
  // Before the revision, which copies a moved template into bsc0.
  placePeripheralBlocks();
  REV = getBoardRev();
}

WirePi::WirePi() {
  if (hwKernelPath()) {
    mem_fd = -1;
    byte_time_us = 0;
    board_time_of_day(&start_program);
    return;
  }
  REV = getBoardRev();
  if (map_peripheral(&gpio) == -1) {
    printf("Failed to map the physical GPIO registers into the virtual memory space.\n");
  }
  mem_fd = -1;
  byte_time_us = 0;
  mem_fd = open(board_path("/dev/mem").c_str(), O_RDWR | O_SYNC);
  if (mem_fd < 0) {
    fprintf(stderr, "bcm2835_init: Unable to open /dev/mem: %s\n", strerror(errno));
    exit(1);
  }
  void* bsc1 = mapmem("bsc1", BLOCK_SIZE, mem_fd, peripheralBase() + BSC1_OFFSET);
  if (bsc1 == MAP_FAILED) exit(1);
  bcm2835_bsc01 = static_cast<volatile uint32_t*>(bsc1);
  board_time_of_day(&start_program);
}

SPIPi::SPIPi() {
  if (hwKernelPath()) return;
  REV = getBoardRev();
  spi0Mem = malloc(SPI0_HEAP_BLOCK);
  if (!spi0Mem) {
    fprintf(stderr, "bcm2835_init: spi0Mem malloc failed: %s\n", strerror(errno));
    exit(1);
  }
  uintptr_t page = reinterpret_cast<uintptr_t>(spi0Mem);
  if (page % BLOCK_SIZE != 0) page += BLOCK_SIZE - page % BLOCK_SIZE;
  void* mapped = board_mmap(reinterpret_cast<void*>(page), BLOCK_SIZE, PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_FIXED, gpio.dev_fd, peripheralBase() + SPI0_OFFSET);
  if (mapped == MAP_FAILED) {
    fprintf(stderr, "bcm2835_init: mmap failed (spi0): %s\n", strerror(errno));
    exit(1);
  }
  spi0 = static_cast<volatile uint32_t*>(mapped);
}

// The three objects of the hardware layer, constructed in this order before
// any other global of the program.
SerialPi Serial __attribute__((init_priority(102)));
WirePi Wire __attribute__((init_priority(103)));
SPIPi SPI __attribute__((init_priority(104)));
