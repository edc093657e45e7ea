// The simulated register bus: mappings of the stand-in /dev/mem, the register
// model behind each block, and the access trace.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "sim/board/recordings.h"
#include "sim/common/board_clock.h"
#include "sim/board/register_block.h"
#include "sim/board/seam.h"
#include "sim/devices/default_devices.h"
#include "sim/sim.h"

namespace hwsim {
namespace {

// The blocks' offsets from the board's peripheral base.
constexpr uint32_t GPIO_OFFSET = 0x200000;
constexpr uint32_t BSC1_OFFSET = 0x804000;
constexpr uint32_t SPI0_OFFSET = 0x204000;
constexpr size_t PAGE = 4096;

struct Mapping {
  uintptr_t start;
  size_t length;
  off_t offset;  // physical address of the mapping's first byte
};

struct Bus {
  std::vector<Mapping> mappings;
  RegisterBlock* gpio = nullptr;
  RegisterBlock* bsc1 = nullptr;
  RegisterBlock* spi0 = nullptr;
  bool tracing = false;
  std::vector<Access> trace;
};

Bus& bus() {
  static Bus* b = [] {
    auto* made = new Bus;
    made->gpio = make_gpio_model();
    made->bsc1 = make_bsc1_model();
    made->spi0 = make_spi0_model();
    return made;
  }();
  return *b;
}

RegisterBlock* model_of(Block block) {
  switch (block) {
    case Block::GPIO: return bus().gpio;
    case Block::BSC1: return bus().bsc1;
    case Block::SPI0: return bus().spi0;
    case Block::Other: break;
  }
  return nullptr;
}

Block block_at(uint64_t phys) {
  const uint64_t base = peripheral_base();
  if (phys == base + GPIO_OFFSET) return Block::GPIO;
  if (phys == base + BSC1_OFFSET) return Block::BSC1;
  if (phys == base + SPI0_OFFSET) return Block::SPI0;
  return Block::Other;
}

// Finds the block and offset that an address reaches through a recorded
// mapping; false for any other address.
bool locate(volatile uint32_t* reg, Block& block, uint32_t& offset) {
  auto addr = reinterpret_cast<uintptr_t>(reg);
  // The newest mapping of an address wins (a fixed mapping may replace an
  // older one at the same place).
  const auto& maps = bus().mappings;
  for (auto it = maps.rbegin(); it != maps.rend(); ++it) {
    const Mapping& m = *it;
    if (addr >= m.start && addr < m.start + m.length) {
      uint64_t phys = static_cast<uint64_t>(m.offset) + (addr - m.start);
      uint64_t page_base = phys & ~static_cast<uint64_t>(PAGE - 1);
      block = block_at(page_base);
      offset = static_cast<uint32_t>(phys - page_base);
      return block != Block::Other;
    }
  }
  return false;
}

void record(Block block, uint32_t offset, bool write, uint32_t value, bool unknown = false,
            bool kernel = false) {
  Bus& b = bus();
  if (!b.tracing && !trace_file_recording) return;
  Access access{now_ns(), block, offset, write, value, unknown, kernel};
  if (b.tracing) b.trace.push_back(access);
  trace_file_access(access);
}

bool is_dev_mem(int fd) {
  struct stat of_fd {}, of_mem {};
  if (fstat(fd, &of_fd) != 0) return false;
  if (stat((root() + "/dev/mem").c_str(), &of_mem) != 0) return false;
  return of_fd.st_dev == of_mem.st_dev && of_fd.st_ino == of_mem.st_ino;
}

// An offset the block has no register at: recorded as such, and in strict
// mode the end of the program (a driver bug shows where it is made).
void unknown_register(Block block, uint32_t offset, bool write, uint32_t value) {
  record(block, offset, write, value, true);
  if (strict()) {
    std::fprintf(stderr, "hwsim: %s of %s at offset 0x%02x, where the block has no register "
                 "(HWSIM_STRICT=1)\n", write ? "a write" : "a read", block_name(block), offset);
    std::exit(1);
  }
}

}  // namespace

RegisterBlock* model_of_block(Block block) { return model_of(block); }

void record_kernel_access(Block block, uint32_t offset, bool write, uint32_t value) {
  record(block, offset, write, value, false, true);
}

const char* block_name(Block block) {
  switch (block) {
    case Block::GPIO: return "GPIO";
    case Block::BSC1: return "BSC1";
    case Block::SPI0: return "SPI0";
    case Block::Other: break;
  }
  return "OTHER";
}

void trace_start() {
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  bus().trace.clear();
  bus().tracing = true;
}

std::vector<Access> trace_stop() {
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  bus().tracing = false;
  std::vector<Access> out;
  out.swap(bus().trace);
  return out;
}

std::vector<Access> trace() {
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  return bus().trace;
}

uint32_t peek_register(Block block, uint32_t offset) {
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  RegisterBlock* model = model_of(block);
  return model ? model->peek(offset) : 0;
}

void poke_register(Block block, uint32_t offset, uint32_t value) {
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  RegisterBlock* model = model_of(block);
  if (model) model->poke(offset, value);
}

const char* register_name(Block block, uint32_t offset) {
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  RegisterBlock* model = model_of(block);
  return model ? model->register_name(offset) : nullptr;
}

void reset() {
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  for (Block block : {Block::GPIO, Block::BSC1, Block::SPI0}) model_of(block)->reset();
  restore_bus_devices();
  bus().trace.clear();
  clear_pin_trace();
}

namespace seam {

namespace {

uint32_t read_register(volatile uint32_t* reg) {
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  Block block;
  uint32_t offset;
  uint32_t value;
  if (locate(reg, block, offset)) {
    RegisterBlock* model = model_of(block);
    if (!model->register_name(offset)) {
      unknown_register(block, offset, false, 0);
      return 0;
    }
    value = model->read(offset);
  } else {
    value = *reg;
    block = Block::Other;
    offset = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(reg) & (PAGE - 1));
  }
  record(block, offset, false, value);
  return value;
}

}  // namespace

uint32_t mmio_read(volatile uint32_t* reg) {
  uint32_t value = read_register(reg);
  // A loop of reads waits for a status bit or a pin: on virtual time it moves
  // the time on (outside the board's lock, which the other threads need to
  // get to their waits).
  clock_count_read(REGISTER_POLL_MAX_STEP_NS);
  return value;
}

void mmio_write(volatile uint32_t* reg, uint32_t value) {
  clock_count_write();
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  Block block;
  uint32_t offset;
  // Recorded before it takes effect, so that the pin changes it causes
  // follow it in the trace file.
  if (locate(reg, block, offset)) {
    RegisterBlock* model = model_of(block);
    if (!model->register_name(offset)) {
      unknown_register(block, offset, true, value);
      return;
    }
    record(block, offset, true, value);
    model->write(offset, value);
  } else {
    offset = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(reg) & (PAGE - 1));
    record(Block::Other, offset, true, value);
    *reg = value;
  }
}

void* board_mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
  root();  // the board is up before its /dev/mem is looked at
  bool dev_mem = is_dev_mem(fd);
  if (dev_mem) {
    const char* refused = nullptr;
    switch (block_at(static_cast<uint64_t>(offset))) {
      case Block::GPIO: refused = "gpio-mmap"; break;
      case Block::BSC1: refused = "bsc1-mmap"; break;
      case Block::SPI0: refused = "spi0-mmap"; break;
      case Block::Other: break;
    }
    if (refused && fault(refused)) {
      errno = EPERM;  // what a kernel that guards the block answers
      return MAP_FAILED;
    }
  }
  void* mapped = mmap(addr, length, prot, flags, fd, offset);
  if (mapped != MAP_FAILED && dev_mem) {
    std::lock_guard<std::recursive_mutex> hold(board_lock());
    bus().mappings.push_back({reinterpret_cast<uintptr_t>(mapped), length, offset});
  }
  return mapped;
}

}  // namespace seam
}  // namespace hwsim
