// i2c-dev on the simulated board: dev/i2c-1, the kernel's adapter of BSC1.
// I2C_RDWR runs its messages on the BSC1 model through its registers, as
// Linux's i2c-bcm2835 does: one transfer a message, each after the first
// begun with a repeated start while the one before is still active, a read
// only as the last message; a missing acknowledge is EREMOTEIO, a clock-
// stretch timeout or a transfer cut short EIO, and no end within the
// adapter's second ETIMEDOUT. The bus devices (the board's and a test's own)
// answer as they do for the register path; the bus log shows the same.
// I2C_FUNCS gives the adapter's functions; I2C_SLAVE and I2C_TENBIT as in
// i2c-dev. The first open hands GPIO 2 and 3 to the controller, as the
// kernel's pin setting does when the driver starts.
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "sim/board/kernel_devices.h"
#include "sim/board/register_block.h"
#include "sim/chip/bsc_registers.h"
#include "sim/chip/gpio_registers.h"
#include "sim/common/board_clock.h"
#include "sim/sim.h"

namespace hwsim {
namespace {

using namespace reg;

const char* const I2C_NODE = "/dev/i2c-1";
constexpr int SDA_PIN = 2;
constexpr int SCL_PIN = 3;
// i2c-dev's limits.
constexpr uint32_t RDWR_MESSAGES_MAX = 42;  // I2C_RDWR_IOCTL_MAX_MSGS
constexpr uint32_t MESSAGE_BYTES_MAX = 8192;
constexpr unsigned long ADDRESS_7BIT_MAX = 0x7F;
// The adapter's time limit for a transfer (HZ jiffies: a second).
constexpr uint64_t ADAPTER_TIMEOUT_NS = NS_PER_SECOND;
// How often the driver looks at the controller while a transfer runs.
constexpr uint64_t POLL_STEP_NS = 5 * NS_PER_US;
// What i2c-bcm2835 offers: plain I2C and the SMBus calls emulated on it.
constexpr unsigned long ADAPTER_FUNCTIONS = I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL;

RegisterBlock* bsc() { return model_of_block(Block::BSC1); }

// One I2C_RDWR on the controller; 0 or -errno.
class Transfer {
 public:
  Transfer(i2c_msg* messages, uint32_t count) : messages_(messages), count_(count) {}

  long run() {
    deadline_ = clock_now_ns() + ADAPTER_TIMEOUT_NS;
    std::unique_lock<std::recursive_mutex> hold(board_lock());
    listener_ = add_i2c_listener([this](const I2cBusEvent& e) {
      if (e.kind == I2cEvent::Address && e.read) read_begun_ = true;
    });
    bsc()->write(BSC_C, BSC_C_I2CEN | BSC_C_CLEAR);
    bsc()->write(BSC_S, BSC_S_CLKT | BSC_S_ERR | BSC_S_DONE);
    long result = 0;
    for (uint32_t i = 0; i < count_ && result == 0; ++i) result = message(hold, messages_[i]);
    if (result == 0) result = finish(hold);
    remove_i2c_listener(listener_);
    return result;
  }

 private:
  bool failed() { return (bsc()->read(BSC_S) & (BSC_S_ERR | BSC_S_CLKT)) != 0; }
  bool done() { return (bsc()->read(BSC_S) & BSC_S_DONE) != 0; }

  // Lets the bus move on: the lock is given up for a step of the board's
  // time (on the real clock, for as long as the scheduler takes).
  bool step(std::unique_lock<std::recursive_mutex>& hold) {
    if (clock_now_ns() >= deadline_) return false;
    hold.unlock();
    if (clock_is_virtual()) {
      clock_sleep_until(clock_now_ns() + POLL_STEP_NS);
    } else {
      sched_yield();
    }
    hold.lock();
    return true;
  }

  long message(std::unique_lock<std::recursive_mutex>& hold, const i2c_msg& m) {
    const bool read = m.flags & I2C_M_RD;
    bsc()->write(BSC_A, m.addr);
    bsc()->write(BSC_DLEN, m.len);
    if (read) {
      read_begun_ = false;
      bsc()->write(BSC_C, BSC_C_I2CEN | BSC_C_ST | BSC_C_READ);
      return drain(hold, m);
    }
    uint32_t at = 0;
    while (at < m.len && (bsc()->read(BSC_S) & BSC_S_TXD) && at < BSC_FIFO_DEPTH) {
      bsc()->write(BSC_FIFO, m.buf[at++]);
    }
    bsc()->write(BSC_C, BSC_C_I2CEN | BSC_C_ST);
    // The master holds the clock while the FIFO is empty, so the transfer
    // waits for the bytes still to come and for the next message's start.
    while (at < m.len) {
      if (failed() || done()) return 0;
      if (bsc()->read(BSC_S) & BSC_S_TXD) {
        bsc()->write(BSC_FIFO, m.buf[at++]);
      } else if (!step(hold)) {
        return timed_out();
      }
    }
    return 0;
  }

  // The read's bytes, once its address has gone out: bytes in the FIFO
  // before that are the write's.
  long drain(std::unique_lock<std::recursive_mutex>& hold, const i2c_msg& m) {
    got_ = 0;
    for (;;) {
      if (read_begun_) {
        while (got_ < m.len && (bsc()->read(BSC_S) & BSC_S_RXD)) {
          m.buf[got_++] = static_cast<uint8_t>(bsc()->read(BSC_FIFO) & BSC_FIFO_DATA);
        }
      }
      if (done() || failed()) break;
      if (!step(hold)) return timed_out();
    }
    while (read_begun_ && got_ < m.len && (bsc()->read(BSC_S) & BSC_S_RXD)) {
      m.buf[got_++] = static_cast<uint8_t>(bsc()->read(BSC_FIFO) & BSC_FIFO_DATA);
    }
    short_read_ = got_ < m.len;
    return 0;
  }

  long finish(std::unique_lock<std::recursive_mutex>& hold) {
    while (!done()) {
      if (!step(hold)) return timed_out();
    }
    const uint32_t status = bsc()->read(BSC_S);
    const bool left = bsc()->read(BSC_DLEN) != 0 || short_read_;
    bsc()->write(BSC_S, BSC_S_CLKT | BSC_S_ERR | BSC_S_DONE);
    bsc()->write(BSC_C, 0);
    if (status & BSC_S_ERR) return -EREMOTEIO;
    if ((status & BSC_S_CLKT) || left) return -EIO;
    return 0;
  }

  long timed_out() {
    bsc()->write(BSC_C, BSC_C_CLEAR);
    return -ETIMEDOUT;
  }

  i2c_msg* messages_;
  uint32_t count_;
  uint64_t deadline_ = 0;
  int listener_ = 0;
  bool read_begun_ = false;
  uint32_t got_ = 0;
  bool short_read_ = false;
};

class I2cBusFile : public KernelFile {
 public:
  std::string node() const override { return I2C_NODE; }

  long ioctl(unsigned long request, void* arg, std::string& why) override {
    switch (request) {
      case I2C_FUNCS:
        *static_cast<unsigned long*>(arg) = ADAPTER_FUNCTIONS;
        return 0;
      case I2C_SLAVE:
      case I2C_SLAVE_FORCE: {
        const auto address = reinterpret_cast<unsigned long>(arg);
        if (address > ADDRESS_7BIT_MAX) {
          why = "a 7-bit address above 0x7f";
          return -EINVAL;
        }
        slave_ = address;
        return 0;
      }
      case I2C_TENBIT:
        // The controller has no 10-bit addressing.
        return arg ? -EOPNOTSUPP : 0;
      case I2C_RETRIES:
      case I2C_TIMEOUT:
        return 0;
      case I2C_RDWR:
        return rdwr(*static_cast<i2c_rdwr_ioctl_data*>(arg), why);
      default:
        why = "no such ioctl of i2c-dev";
        return -ENOTTY;
    }
  }

  ssize_t read(void*, size_t) override { return -EOPNOTSUPP; }

 private:
  long rdwr(i2c_rdwr_ioctl_data& data, std::string& why) {
    if (data.nmsgs == 0 || data.nmsgs > RDWR_MESSAGES_MAX) {
      why = "I2C_RDWR of no message or of more than 42";
      return -EINVAL;
    }
    for (uint32_t i = 0; i < data.nmsgs; ++i) {
      // A length i2c-dev refuses is a limit of the kernel, not a mistake.
      if (data.msgs[i].len > MESSAGE_BYTES_MAX) return -EINVAL;
      if (data.msgs[i].addr > ADDRESS_7BIT_MAX || (data.msgs[i].flags & I2C_M_TEN)) return -EINVAL;
      // i2c-bcm2835 takes a read only as the last message.
      if (i + 1 < data.nmsgs && (data.msgs[i].flags & I2C_M_RD)) return -EOPNOTSUPP;
    }
    Transfer transfer(data.msgs, data.nmsgs);
    long result = transfer.run();
    return result == 0 ? static_cast<long>(data.nmsgs) : result;
  }

  unsigned long slave_ = 0;
};

}  // namespace

void make_i2c_nodes(const std::string& root) {
  int fd = ::open((root + I2C_NODE).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
  if (fd >= 0) ::close(fd);
}

std::shared_ptr<KernelFile> open_i2c_bus(const std::string& path) {
  if (path != I2C_NODE) return nullptr;
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  kernel_set_pin_function(SDA_PIN, GPFSEL_ALT0);
  kernel_set_pin_function(SCL_PIN, GPFSEL_ALT0);
  return std::make_shared<I2cBusFile>();
}

}  // namespace hwsim
