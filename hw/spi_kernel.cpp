// The SPI master through spidev: CE0 is /dev/spidev0.0, CE1 /dev/spidev0.1
// (the kernel's driver of SPI0, dtparam=spi=on). The divider becomes a rate
// from the board's core clock; the mode and a chip select's polarity go to
// the device's mode before the next exchange. Each exchange is one
// SPI_IOC_MESSAGE, so the chip select stays active for its whole length.
#include <fcntl.h>
#include <linux/spi/spidev.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "hw/hw_path.h"
#include "hw/kernel_devices.h"
#include "hw/platform.h"

namespace kernel_path {
namespace {

const char* const SPI_NODES[] = {"/dev/spidev0.0", "/dev/spidev0.1"};
constexpr unsigned char SPI_NODE_COUNT = 2;
// CS0 to CS2 of the controller; CS2 has no pin and no node.
constexpr unsigned char CHIP_SELECTS = 3;
// The register path's CS field: two bits.
constexpr unsigned char CS_FIELD = 3;

// The divider counts in even steps; 0 stands for 65536.
constexpr uint32_t DIVIDER_OF_ZERO = 65536;
constexpr uint8_t BITS_PER_WORD = 8;
// The mode's bit 0 is CPHA, bit 1 CPOL, as SPI_CPHA and SPI_CPOL.
constexpr uint8_t MODE_BITS = SPI_CPHA | SPI_CPOL;
// spidev's buffer (its bufsiz parameter, 4096 by default) bounds a message.
constexpr unsigned LARGEST_MESSAGE = 4096;

constexpr uint32_t BCM2835_CORE_CLOCK_HZ = 250000000;
constexpr uint32_t BCM2711_CORE_CLOCK_HZ = 500000000;
constexpr uint32_t RP1_SPI_CLOCK_HZ = 200000000;

struct Node {
  int fd = -1;
  bool opened = false;
  int modeSet = -1;  // the mode last given to the device, -1 none yet
};

Node nodes[SPI_NODE_COUNT];
unsigned char selected = 0;
uint8_t dataMode = 0;
bool activeHigh[CHIP_SELECTS] = {false, false, false};
uint32_t divider = 0;
bool saidNoNode = false;

// Rounded up, so that the kernel's divider for it (the core clock over the
// rate, rounded up to even) is the program's own for dividers below about
// the square root of the core clock (15800 at 250 MHz), and smaller by at
// most the divider's square over the clock above (65532 for 65536).
uint32_t rateHz() {
  uint32_t d = divider & ~uint32_t{1};
  if (d == 0) d = DIVIDER_OF_ZERO;
  return (spiCoreClockHz() + d - 1) / d;
}

// The node of a line, opened at its first use; -1 when it cannot be.
int nodeOf(unsigned char line) {
  Node& node = nodes[line];
  if (!node.opened) {
    node.opened = true;
    node.fd = board_device_open(SPI_NODES[line], O_RDWR);
    if (node.fd < 0) {
      fprintf(stderr,
              "SPI: cannot open %s: %s (the kernel's SPI driver comes with dtparam=spi=on in "
              "config.txt; a user in the group spi may open it)\n",
              SPI_NODES[line], strerror(errno));
      return -1;
    }
    uint8_t bits = BITS_PER_WORD;
    board_device_ioctl(node.fd, SPI_IOC_WR_BITS_PER_WORD, &bits);
  }
  return node.fd;
}

// The line's device gets the mode and its chip select's polarity, which
// the kernel applies at once (the line's rest level follows).
int withMode(unsigned char line) {
  int fd = nodeOf(line);
  if (fd < 0) return -1;
  Node& node = nodes[line];
  uint8_t mode = static_cast<uint8_t>((dataMode & MODE_BITS) | (activeHigh[line] ? SPI_CS_HIGH : 0));
  if (node.modeSet != mode) {
    if (board_device_ioctl(fd, SPI_IOC_WR_MODE, &mode) != 0) {
      fprintf(stderr, "SPI: %s refused mode 0x%02x: %s\n", SPI_NODES[line], mode, strerror(errno));
    } else {
      node.modeSet = mode;
    }
  }
  return fd;
}

// The selected line's device, ready with the mode; -1 when there is none.
int device() {
  if (selected >= SPI_NODE_COUNT) {
    if (!saidNoNode) {
      saidNoNode = true;
      fprintf(stderr, "SPI: chip select %u has no spidev node; only CE0 and CE1 (spidev0.0, 0.1)\n",
              selected);
    }
    return -1;
  }
  return withMode(selected);
}

void exchange(int fd, const char* tx, char* rx, unsigned len) {
  spi_ioc_transfer transfer;
  memset(&transfer, 0, sizeof transfer);
  transfer.tx_buf = reinterpret_cast<uintptr_t>(tx);
  transfer.rx_buf = reinterpret_cast<uintptr_t>(rx);
  transfer.len = len;
  transfer.speed_hz = rateHz();
  transfer.bits_per_word = BITS_PER_WORD;
  if (board_device_ioctl(fd, SPI_IOC_MESSAGE(1), &transfer) < 0) memset(rx, 0, len);
}

}  // namespace

uint32_t spiCoreClockHz() {
  if (boardIsBcm2712()) return RP1_SPI_CLOCK_HZ;
  return boardIsBcm2711() ? BCM2711_CORE_CLOCK_HZ : BCM2835_CORE_CLOCK_HZ;
}

void spiBegin() {
  // Line 0, mode 0, every line active low, as the register path's begin;
  // the divider stays.
  selected = 0;
  dataMode = 0;
  for (bool& high : activeHigh) high = false;
}

void spiSetClockDivider(unsigned short value) { divider = value; }

void spiSetDataMode(unsigned char mode) { dataMode = static_cast<uint8_t>(mode & MODE_BITS); }

void spiChipSelect(unsigned char chip) {
  // The register path's CS field keeps the lower two bits.
  selected = static_cast<unsigned char>(chip & CS_FIELD);
}

void spiSetChipSelectPolarity(unsigned char chip, unsigned char level) {
  if (chip >= CHIP_SELECTS) return;
  // Bit 0 of the level, as the register path's CSPOL bit takes it.
  activeHigh[chip] = (level & 1) != 0;
  if (chip < SPI_NODE_COUNT) withMode(chip);
}

unsigned char spiTransfer(unsigned char value) {
  char rx = 0;
  const char tx = static_cast<char>(value);
  int fd = device();
  if (fd >= 0) exchange(fd, &tx, &rx, 1);
  return static_cast<unsigned char>(rx);
}

void spiTransfernb(char* tx, char* rx, unsigned int len) {
  int fd = device();
  if (fd < 0) {
    memset(rx, 0, len);
    return;
  }
  // No bytes is still an exchange: the chip select goes active and back.
  if (len == 0) exchange(fd, tx, rx, 0);
  // Longer than spidev's buffer: in parts, the chip select released between.
  for (unsigned at = 0; at < len; at += LARGEST_MESSAGE) {
    unsigned part = len - at < LARGEST_MESSAGE ? len - at : LARGEST_MESSAGE;
    exchange(fd, tx + at, rx + at, part);
  }
}

}  // namespace kernel_path
