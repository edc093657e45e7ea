// The SPI master: SPI0 driven by polling its registers; on the kernel path
// each operation goes to hw/spi_kernel.cpp instead. Every exchange holds
// TA for its whole length; the chip-select line is active while TA is set.
#include "hw/spi.h"

#include <cstdint>

#include "hw/board.h"
#include "hw/clock.h"
#include "hw/gpio.h"
#include "hw/hw_path.h"
#include "hw/kernel_devices.h"

namespace {

// Register map of SPI0, byte offsets from spi0.
constexpr unsigned SPI_CS = 0x00;    // control and status
constexpr unsigned SPI_FIFO = 0x04;  // TX on write, RX on read
constexpr unsigned SPI_CLK = 0x08;   // clock divider

// CS bits.
constexpr uint32_t SPI_CS_CS = 0x00000003;        // chip-select line 0, 1 or 2
constexpr uint32_t SPI_CS_CPHA = 0x00000004;
constexpr uint32_t SPI_CS_CPOL = 0x00000008;
constexpr uint32_t SPI_CS_CLEAR_TX = 0x00000010;
constexpr uint32_t SPI_CS_CLEAR_RX = 0x00000020;
constexpr uint32_t SPI_CS_CLEAR = SPI_CS_CLEAR_TX | SPI_CS_CLEAR_RX;
constexpr uint32_t SPI_CS_TA = 0x00000080;        // transfer active
constexpr uint32_t SPI_CS_DONE = 0x00010000;      // TX FIFO empty, last byte gone
constexpr uint32_t SPI_CS_RXD = 0x00020000;       // RX FIFO holds a byte
constexpr uint32_t SPI_CS_TXD = 0x00040000;       // TX FIFO has room
constexpr unsigned SPI_CS_CSPOL0_SHIFT = 21;      // CSPOL0..2: bits 21..23

// The data mode's bit 0 is CPHA, bit 1 CPOL.
constexpr unsigned SPI_MODE_SHIFT = 2;
constexpr uint32_t SPI_MODE_MASK = SPI_CS_CPOL | SPI_CS_CPHA;
constexpr unsigned char SPI_CHIP_SELECTS = 3;

// GPIO 7 to 11: CE1, CE0, MISO, MOSI, SCLK in alternate function 0.
constexpr uint8_t SPI_FIRST_PIN = 7;
constexpr uint8_t SPI_LAST_PIN = 11;

constexpr long POLL_PAUSE_US = 10;
constexpr uint32_t BYTE_MASK = 0xFF;

volatile uint32_t* reg(unsigned offset) { return spi0 + offset / sizeof(uint32_t); }

// The TXD and RXD waits read with the barrier.
void waitBarrier(uint32_t flag) {
  while (!(ch_peri_read(reg(SPI_CS)) & flag)) delayMicroseconds(POLL_PAUSE_US);
}

// The DONE waits read once per try.
void waitSingle(uint32_t flag) {
  while (!(ch_peri_read_nb(reg(SPI_CS)) & flag)) delayMicroseconds(POLL_PAUSE_US);
}

void setPins(uint8_t function) {
  for (uint8_t pin = SPI_FIRST_PIN; pin <= SPI_LAST_PIN; ++pin) ch_gpio_fsel(pin, function);
}

// Empties both FIFOs and raises TA: the chip-select line goes active.
void startExchange() {
  ch_peri_set_bits(reg(SPI_CS), SPI_CS_CLEAR, SPI_CS_CLEAR);
  ch_peri_set_bits(reg(SPI_CS), SPI_CS_TA, SPI_CS_TA);
}

// Drops TA, which releases the chip-select line.
void endExchange() { ch_peri_set_bits(reg(SPI_CS), 0, SPI_CS_TA); }

}  // namespace

void SPIPi::begin() {
  if (hwKernelPath()) {
    kernel_path::spiBegin();
    return;
  }
  setPins(GPIO_FSEL_ALT0);
  // Line 0, mode 0, every line active low, no transfer; CLK is left alone.
  ch_peri_write(reg(SPI_CS), 0);
  ch_peri_write_nb(reg(SPI_CS), SPI_CS_CLEAR);
}

void SPIPi::end() {
  // The kernel's driver keeps the pins.
  if (hwKernelPath()) return;
  setPins(GPIO_FSEL_INPUT);
}

// SPI0 shifts most significant bit first; there is nothing to choose.
void SPIPi::setBitOrder(unsigned char) {}

void SPIPi::setClockDivider(unsigned short divider) {
  if (hwKernelPath()) {
    kernel_path::spiSetClockDivider(divider);
    return;
  }
  ch_peri_write(reg(SPI_CLK), divider);
}

void SPIPi::setDataMode(unsigned char mode) {
  if (hwKernelPath()) {
    kernel_path::spiSetDataMode(mode);
    return;
  }
  ch_peri_set_bits(reg(SPI_CS), static_cast<uint32_t>(mode) << SPI_MODE_SHIFT, SPI_MODE_MASK);
}

unsigned char SPIPi::transfer(unsigned char value) {
  if (hwKernelPath()) return kernel_path::spiTransfer(value);
  startExchange();
  waitBarrier(SPI_CS_TXD);
  ch_peri_write_nb(reg(SPI_FIFO), value);
  waitSingle(SPI_CS_DONE);
  uint32_t received = ch_peri_read_nb(reg(SPI_FIFO));
  endExchange();
  return static_cast<unsigned char>(received & BYTE_MASK);
}

void SPIPi::transfernb(char* tx, char* rx, unsigned int len) {
  if (hwKernelPath()) {
    kernel_path::spiTransfernb(tx, rx, len);
    return;
  }
  startExchange();
  // One byte in flight: the next is queued only once the answer to the
  // last one has been taken.
  for (unsigned int i = 0; i < len; ++i) {
    waitBarrier(SPI_CS_TXD);
    ch_peri_write_nb(reg(SPI_FIFO), static_cast<unsigned char>(tx[i]));
    waitBarrier(SPI_CS_RXD);
    rx[i] = static_cast<char>(ch_peri_read_nb(reg(SPI_FIFO)) & BYTE_MASK);
  }
  waitSingle(SPI_CS_DONE);
  endExchange();
}

void SPIPi::chipSelect(unsigned char chip) {
  if (hwKernelPath()) {
    kernel_path::spiChipSelect(chip);
    return;
  }
  ch_peri_set_bits(reg(SPI_CS), chip, SPI_CS_CS);
}

void SPIPi::setChipSelectPolarity(unsigned char chip, unsigned char level) {
  if (hwKernelPath()) {
    kernel_path::spiSetChipSelectPolarity(chip, level);
    return;
  }
  // Three lines only: a higher number would shift into other fields of CS.
  if (chip >= SPI_CHIP_SELECTS) return;
  unsigned shift = SPI_CS_CSPOL0_SHIFT + chip;
  ch_peri_set_bits(reg(SPI_CS), static_cast<uint32_t>(level) << shift, uint32_t{1} << shift);
}
