// A 256-byte memory at I2C address 0x50: after the address, the first byte
// written sets the register pointer; further bytes are written or read
// there, the pointer moving on (and wrapping) with each.
#include <array>

#include "sim/board/register_block.h"
#include "sim/devices/default_devices.h"

namespace hwsim {
namespace {

constexpr size_t CELLS = 256;

class Memory : public I2cDevice {
 public:
  bool start(bool read) override {
    expect_pointer_ = !read;
    return true;
  }

  bool write(uint8_t byte) override {
    if (expect_pointer_) {
      pointer_ = byte;
      expect_pointer_ = false;
    } else {
      cells_[pointer_++] = byte;
    }
    return true;
  }

  uint8_t read() override { return cells_[pointer_++]; }

  void reset() {
    cells_.fill(0);
    pointer_ = 0;
    expect_pointer_ = false;
  }

  std::vector<uint8_t> contents() const { return {cells_.begin(), cells_.end()}; }

  void load(int at, const std::vector<uint8_t>& bytes) {
    uint8_t cell = static_cast<uint8_t>(at);
    for (uint8_t b : bytes) cells_[cell++] = b;
  }

 private:
  std::array<uint8_t, CELLS> cells_{};
  uint8_t pointer_ = 0;  // wraps at 256, as the cells do
  bool expect_pointer_ = false;
};

// Never destroyed, so that threads still running at exit find it intact.
const std::shared_ptr<Memory>& the_memory() {
  static auto* made = new std::shared_ptr<Memory>(std::make_shared<Memory>());
  return *made;
}

}  // namespace

std::shared_ptr<I2cDevice> memory_at_reset() {
  the_memory()->reset();
  return the_memory();
}

std::vector<uint8_t> i2c_memory() {
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  return the_memory()->contents();
}

void i2c_memory_load(int at, const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  the_memory()->load(at, bytes);
}

}  // namespace hwsim
