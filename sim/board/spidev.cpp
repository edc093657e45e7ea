// spidev on the simulated board: dev/spidev0.0 and dev/spidev0.1, the
// devices on SPI0's chip selects CE0 and CE1. SPI_IOC_MESSAGE runs its
// transfers on the SPI0 model through its registers, as Linux's spi-bcm2835
// does: the rate becomes a divider of the core clock (rounded up to an even
// one, 0 for 65536), the mode's CPOL and CPHA and SPI_CS_HIGH go to CS, and
// the chip select stays active from the first transfer to the last (or to a
// cs_change). The controller has no LSB-first, 3-wire or word sizes other
// than 8: such a mode or word size is refused with EINVAL, as spi_setup
// refuses it. The mode, word size and top rate belong to the device, shared
// by whoever opens it. The first open hands GPIO 7 to 11 to the controller.
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sim/board/kernel_devices.h"
#include "sim/board/register_block.h"
#include "sim/chip/core_clock.h"
#include "sim/chip/gpio_registers.h"
#include "sim/chip/spi_registers.h"
#include "sim/common/board_clock.h"
#include "sim/sim.h"

namespace hwsim {
namespace {

using namespace reg;

const char* const SPIDEV_NODES[] = {"/dev/spidev0.0", "/dev/spidev0.1"};
constexpr int SPIDEV_LINES = 2;
constexpr int FIRST_PIN = 7;  // CE1, CE0, MISO, MOSI, SCLK
constexpr int LAST_PIN = 11;
// spi-bcm2835's mode bits, and a Pi's spidev nodes' top rate.
constexpr uint32_t CONTROLLER_MODE_BITS = SPI_CPOL | SPI_CPHA | SPI_CS_HIGH | SPI_NO_CS;
constexpr uint32_t DEFAULT_MAX_SPEED_HZ = 125000000;
constexpr uint8_t WORD_BITS = 8;
// SPI_IOC_WR_MODE sets the mode's lower eight bits, SPI_IOC_WR_MODE32 all.
constexpr uint32_t MODE_LOW_BITS = 0xFF;
constexpr uint32_t SPIDEV_BUFFER = 4096;  // spidev's bufsiz
constexpr uint64_t CDIV_LIMIT = 65536;
constexpr unsigned MODE_SHIFT = 2;  // CPHA and CPOL sit at bits 2 and 3 of CS
// A byte's slot: eight clocks and the idle one.
constexpr uint64_t CLOCKS_PER_BYTE = 9;

struct Device {
  uint32_t mode = 0;
  uint8_t bits = WORD_BITS;
  uint32_t max_speed_hz = DEFAULT_MAX_SPEED_HZ;
};

Device devices[SPIDEV_LINES];

RegisterBlock* spi() { return model_of_block(Block::SPI0); }

// spi-bcm2835's divider for a rate.
uint32_t divider_for(uint32_t hz) {
  const uint64_t clock = core_clock_hz();
  if (hz == 0) return 0;
  if (hz >= clock / 2) return 2;
  uint64_t cdiv = (clock + hz - 1) / hz;
  cdiv += cdiv % 2;
  return cdiv >= CDIV_LIMIT ? 0 : static_cast<uint32_t>(cdiv);
}

class SpidevFile : public KernelFile {
 public:
  explicit SpidevFile(int line) : line_(line) {}

  std::string node() const override { return SPIDEV_NODES[line_]; }

  long ioctl(unsigned long request, void* arg, std::string& why) override {
    std::lock_guard<std::recursive_mutex> hold(board_lock());
    Device& d = devices[line_];
    if (_IOC_TYPE(request) != SPI_IOC_MAGIC) {
      why = "no such ioctl of spidev";
      return -ENOTTY;
    }
    switch (request) {
      case SPI_IOC_RD_MODE: *static_cast<uint8_t*>(arg) = static_cast<uint8_t>(d.mode); return 0;
      case SPI_IOC_RD_MODE32: *static_cast<uint32_t*>(arg) = d.mode; return 0;
      case SPI_IOC_RD_LSB_FIRST: *static_cast<uint8_t*>(arg) = (d.mode & SPI_LSB_FIRST) ? 1 : 0; return 0;
      case SPI_IOC_RD_BITS_PER_WORD: *static_cast<uint8_t*>(arg) = d.bits; return 0;
      case SPI_IOC_RD_MAX_SPEED_HZ: *static_cast<uint32_t*>(arg) = d.max_speed_hz; return 0;
      case SPI_IOC_WR_MODE: return set_mode(d, (d.mode & ~MODE_LOW_BITS) | *static_cast<uint8_t*>(arg));
      case SPI_IOC_WR_MODE32: return set_mode(d, *static_cast<uint32_t*>(arg));
      case SPI_IOC_WR_LSB_FIRST:
        return set_mode(d, *static_cast<uint8_t*>(arg) ? d.mode | SPI_LSB_FIRST : d.mode & ~SPI_LSB_FIRST);
      case SPI_IOC_WR_BITS_PER_WORD: {
        const uint8_t bits = *static_cast<uint8_t*>(arg);
        if (bits != 0 && bits != WORD_BITS) return -EINVAL;
        d.bits = WORD_BITS;
        return 0;
      }
      case SPI_IOC_WR_MAX_SPEED_HZ: {
        const uint32_t hz = *static_cast<uint32_t*>(arg);
        if (hz == 0) return -EINVAL;
        d.max_speed_hz = hz;
        return 0;
      }
      default:
        break;
    }
    if (_IOC_NR(request) != _IOC_NR(SPI_IOC_MESSAGE(0)) || _IOC_DIR(request) != _IOC_WRITE) {
      why = "no such ioctl of spidev";
      return -ENOTTY;
    }
    const size_t size = _IOC_SIZE(request);
    if (size % sizeof(spi_ioc_transfer) != 0) {
      why = "SPI_IOC_MESSAGE of a size that is no whole number of transfers";
      return -EINVAL;
    }
    return message(d, static_cast<spi_ioc_transfer*>(arg), size / sizeof(spi_ioc_transfer));
  }

 private:
  // What spi_setup takes; the device keeps its mode when it refuses.
  // The chip select's rest level follows its polarity at once.
  long set_mode(Device& d, uint32_t mode) {
    if (mode & ~CONTROLLER_MODE_BITS) return -EINVAL;
    d.mode = mode;
    const uint32_t cspol = SPI_CS_CSPOL0 << line_;
    const uint32_t cs = spi()->read(SPI_CS) & ~(SPI_CS_TA | SPI_CS_CLEAR);
    spi()->write(SPI_CS, (cs & ~cspol) | ((mode & SPI_CS_HIGH) ? cspol : 0));
    return 0;
  }

  // The other lines keep their active levels (their devices' modes).
  uint32_t control() const {
    const Device& d = devices[line_];
    constexpr uint32_t CSPOL_ALL = SPI_CS_CSPOL0 | SPI_CS_CSPOL1 | SPI_CS_CSPOL2;
    uint32_t cs = (spi()->read(SPI_CS) & CSPOL_ALL & ~(SPI_CS_CSPOL0 << line_)) |
                  static_cast<uint32_t>(line_) | ((d.mode & (SPI_CPOL | SPI_CPHA)) << MODE_SHIFT);
    if (d.mode & SPI_CS_HIGH) cs |= SPI_CS_CSPOL0 << line_;
    return cs;
  }

  // Waits for a status bit with the lock given up between looks: on
  // virtual time for the byte's slot, else at once again.
  void wait_for(uint32_t bit, uint64_t slot_ns) {
    while (!(spi()->read(SPI_CS) & bit)) {
      board_lock().unlock();
      if (clock_is_virtual()) {
        clock_sleep_until(clock_now_ns() + slot_ns);
      } else {
        sched_yield();
      }
      board_lock().lock();
    }
  }

  long message(Device& d, spi_ioc_transfer* transfers, size_t count) {
    uint64_t total = 0;
    for (size_t i = 0; i < count; ++i) {
      if (transfers[i].bits_per_word != 0 && transfers[i].bits_per_word != WORD_BITS) return -EINVAL;
      total += transfers[i].len;
    }
    if (total > SPIDEV_BUFFER) return -EMSGSIZE;
    bool active = false;
    for (size_t i = 0; i < count; ++i) {
      const spi_ioc_transfer& t = transfers[i];
      uint32_t hz = t.speed_hz == 0 || t.speed_hz > d.max_speed_hz ? d.max_speed_hz : t.speed_hz;
      const uint32_t cdiv = divider_for(hz);
      spi()->write(SPI_CLK, cdiv);
      const uint64_t slot_ns = core_cycles_ns(CLOCKS_PER_BYTE * (cdiv == 0 ? CDIV_LIMIT : cdiv));
      if (!active) {
        spi()->write(SPI_CS, control() | SPI_CS_CLEAR);
        spi()->write(SPI_CS, control() | SPI_CS_TA);
        active = true;
      }
      const auto* tx = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(t.tx_buf));
      auto* rx = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(t.rx_buf));
      for (uint32_t at = 0; at < t.len; ++at) {
        wait_for(SPI_CS_TXD, slot_ns);
        spi()->write(SPI_FIFO, tx ? tx[at] : 0);
        wait_for(SPI_CS_RXD, slot_ns);
        const uint8_t in = static_cast<uint8_t>(spi()->read(SPI_FIFO));
        if (rx) rx[at] = in;
      }
      wait_for(SPI_CS_DONE, slot_ns);
      if (t.delay_usecs) {
        board_lock().unlock();
        clock_sleep_until(clock_now_ns() + t.delay_usecs * NS_PER_US);
        board_lock().lock();
      }
      if (t.cs_change || i + 1 == count) {
        spi()->write(SPI_CS, control());
        active = false;
      }
    }
    return static_cast<long>(total);
  }

  int line_;
};

}  // namespace

void make_spidev_nodes(const std::string& root) {
  for (const char* node : SPIDEV_NODES) {
    int fd = ::open((root + node).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
    if (fd >= 0) ::close(fd);
  }
}

std::shared_ptr<KernelFile> open_spidev(const std::string& path) {
  for (int line = 0; line < SPIDEV_LINES; ++line) {
    if (path != SPIDEV_NODES[line]) continue;
    std::lock_guard<std::recursive_mutex> hold(board_lock());
    for (int pin = FIRST_PIN; pin <= LAST_PIN; ++pin) kernel_set_pin_function(pin, GPFSEL_ALT0);
    return std::make_shared<SpidevFile>(line);
  }
  return nullptr;
}

}  // namespace hwsim
