// The I2C master on the BSC1 controller (GPIO 2 data, GPIO 3 clock); on the
// kernel path each operation goes to hw/i2c_kernel.cpp instead. Every
// transfer is polled: start the controller, feed or drain its FIFO until it
// reports DONE, then read the outcome from the status flags.
#include "hw/i2c.h"

#include <unistd.h>

#include <cstdio>

#include "hw/board.h"
#include "hw/clock.h"
#include "hw/gpio.h"
#include "hw/hw_path.h"
#include "hw/kernel_devices.h"
#include "hw/platform.h"

namespace {

// ---- register map of the BSC block, byte offsets from bcm2835_bsc01 --------

constexpr unsigned BSC_C = 0x00;     // control
constexpr unsigned BSC_S = 0x04;     // status
constexpr unsigned BSC_DLEN = 0x08;  // data length
constexpr unsigned BSC_A = 0x0C;     // slave address
constexpr unsigned BSC_FIFO = 0x10;  // data FIFO
constexpr unsigned BSC_DIV = 0x14;   // clock divider

constexpr uint32_t BSC_C_I2CEN = 0x8000;
constexpr uint32_t BSC_C_ST = 0x0080;
constexpr uint32_t BSC_C_CLEAR = 0x0020;
constexpr uint32_t BSC_C_READ = 0x0001;

constexpr uint32_t BSC_S_TA = 0x001;
constexpr uint32_t BSC_S_DONE = 0x002;
constexpr uint32_t BSC_S_TXD = 0x010;
constexpr uint32_t BSC_S_RXD = 0x020;
constexpr uint32_t BSC_S_ERR = 0x100;
constexpr uint32_t BSC_S_CLKT = 0x200;

constexpr uint32_t BSC_FIFO_DATA = 0xFF;  // one byte per access
constexpr uint32_t BSC_DIV_CDIV = 0xFFFF;
constexpr unsigned BSC_FIFO_DEPTH = 16;
constexpr uint32_t BSC_DLEN_MAX = 0xFFFF;  // DLEN is 16 bits wide

// ---- bus ------------------------------------------------------------------

constexpr uint8_t I2C_SDA_PIN = 2;
constexpr uint8_t I2C_SCL_PIN = 3;

// The core clock is 250 MHz on every board; a byte is nine bus clocks.
constexpr float CORE_CLOCK_HZ = 2.5e8f;
constexpr float MICROS_PER_SECOND = 1e6f;
constexpr float CLOCKS_PER_BYTE = 9.0f;

// read_rs gives the read phase this many byte times before draining: the
// repeated start with the address and the first bytes.
constexpr long READ_RS_PAUSE_BYTES = 3;

constexpr int WAIT_DONE_POLLS = 50;
constexpr useconds_t WAIT_DONE_PAUSE_US = 1000;

// ---- accessors --------------------------------------------------------------

volatile uint32_t* bsc(unsigned offset) { return bcm2835_bsc01 + offset / sizeof(uint32_t); }

bool status_shows(uint32_t bits) { return (ch_peri_read_nb(bsc(BSC_S)) & bits) != 0; }

// A count the 16-bit DLEN can carry and that moves at least one byte.
bool count_fits(unsigned count) { return count >= 1 && count <= BSC_DLEN_MAX; }
bool count_fits(int count) { return count >= 1 && count_fits(static_cast<unsigned>(count)); }

// Empties the FIFO and clears CLKT, ERR and DONE (written 1 to clear).
void prepare_transfer() {
  ch_peri_set_bits(bsc(BSC_C), BSC_C_CLEAR, BSC_C_CLEAR);
  ch_peri_write_nb(bsc(BSC_S), BSC_S_CLKT | BSC_S_ERR | BSC_S_DONE);
}

// ---- FIFO helpers -------------------------------------------------------------

struct Cursor {
  unsigned i;
  unsigned remaining;
};

void push_byte(const char* buf, Cursor& c) {
  ch_peri_write_nb(bsc(BSC_FIFO), static_cast<uint8_t>(buf[c.i]));
  ++c.i;
  --c.remaining;
}

void pop_byte(char* buf, Cursor& c) {
  buf[c.i] = static_cast<char>(ch_peri_read_nb(bsc(BSC_FIFO)) & BSC_FIFO_DATA);
  ++c.i;
  --c.remaining;
}

// Takes what the FIFO holds, while bytes are still owed.
void drain(char* buf, Cursor& c) {
  while (c.remaining > 0 && status_shows(BSC_S_RXD)) pop_byte(buf, c);
}

// Drains while the transfer runs, then once more after DONE for the bytes
// that arrived with it.
void drain_until_done(char* buf, Cursor& c) {
  while (!status_shows(BSC_S_DONE)) drain(buf, c);
  drain(buf, c);
}

// The outcome, ERR before CLKT before bytes left over; then DONE is cleared
// by writing 1, leaving ERR and CLKT for whoever looks next.
uint8_t finish_transfer(const Cursor& c) {
  uint8_t reason = I2C_OK;
  if (ch_peri_read(bsc(BSC_S)) & BSC_S_ERR) {
    reason = I2C_NACK;
  } else if (ch_peri_read(bsc(BSC_S)) & BSC_S_CLKT) {
    reason = I2C_CLOCK_TIMEOUT;
  } else if (c.remaining > 0) {
    reason = I2C_DATA_LEFT;
  }
  ch_peri_write(bsc(BSC_S), BSC_S_DONE);
  return reason;
}

}  // namespace

// ---- operations -------------------------------------------------------------

void WirePi::begin() {
  if (hwKernelPath()) {
    kernel_path::i2cBegin();
    return;
  }
  ch_gpio_fsel(I2C_SDA_PIN, GPIO_FSEL_ALT0);
  ch_gpio_fsel(I2C_SCL_PIN, GPIO_FSEL_ALT0);
  uint32_t divider = ch_peri_read(bsc(BSC_DIV)) & BSC_DIV_CDIV;
  // Single precision, step by step: the rounding of each step is part of
  // the result (61750 gives 2222, one less than 9 * 61750 / 250).
  float seconds = static_cast<float>(divider) / CORE_CLOCK_HZ;
  float micros = seconds * MICROS_PER_SECOND;
  float byte_time = micros * CLOCKS_PER_BYTE;
  byte_time_us = static_cast<int>(byte_time);
}

void WirePi::beginTransmission(unsigned char address) {
  if (hwKernelPath()) {
    kernel_path::i2cAddress(address);
    return;
  }
  ch_peri_write(bsc(BSC_A), address);
}

void WirePi::write(char byte) { write(&byte, 1); }

uint8_t WirePi::write(const char* buf, unsigned int len) {
  if (hwKernelPath()) return kernel_path::i2cWrite(buf, len);
  if (len > BSC_DLEN_MAX) return I2C_DATA_LEFT;
  prepare_transfer();
  ch_peri_write_nb(bsc(BSC_DLEN), len);
  Cursor c{0, len};
  // Up to a FIFO's worth goes in before the start.
  while (c.remaining > 0 && c.i < BSC_FIFO_DEPTH) push_byte(buf, c);
  ch_peri_write_nb(bsc(BSC_C), BSC_C_I2CEN | BSC_C_ST);
  while (!status_shows(BSC_S_DONE)) {
    while (c.remaining > 0 && status_shows(BSC_S_TXD)) push_byte(buf, c);
  }
  return finish_transfer(c);
}

void WirePi::endTransmission() {
  // The kernel's driver keeps the pins.
  if (hwKernelPath()) return;
  ch_gpio_fsel(I2C_SDA_PIN, GPIO_FSEL_INPUT);
  ch_gpio_fsel(I2C_SCL_PIN, GPIO_FSEL_INPUT);
}

void WirePi::requestFrom(unsigned char address, int count) {
  if (hwKernelPath()) {
    kernel_path::i2cAddress(address);
    read_count = count;
    return;
  }
  ch_peri_write(bsc(BSC_A), address);
  read_count = count;
}

uint8_t WirePi::read() {
  // 0 when the transfer delivers no byte.
  char byte = 0;
  read_count = 1;
  read(&byte);
  return static_cast<uint8_t>(byte);
}

uint8_t WirePi::read(char* buf) {
  if (hwKernelPath()) return kernel_path::i2cRead(buf, read_count);
  if (!count_fits(read_count)) return I2C_DATA_LEFT;
  prepare_transfer();
  ch_peri_write_nb(bsc(BSC_DLEN), static_cast<uint32_t>(read_count));
  ch_peri_write_nb(bsc(BSC_C), BSC_C_I2CEN | BSC_C_ST | BSC_C_READ);
  Cursor c{0, static_cast<unsigned>(read_count)};
  drain_until_done(buf, c);
  return finish_transfer(c);
}

uint8_t WirePi::read_rs(char* cmd, char* buf, unsigned int len) {
  if (hwKernelPath()) return kernel_path::i2cReadRs(cmd, buf, len);
  if (!count_fits(len)) return I2C_DATA_LEFT;
  prepare_transfer();
  ch_peri_write_nb(bsc(BSC_DLEN), 1);
  ch_peri_write_nb(bsc(BSC_C), BSC_C_I2CEN);
  ch_peri_write_nb(bsc(BSC_FIFO), static_cast<uint8_t>(cmd[0]));
  ch_peri_write_nb(bsc(BSC_C), BSC_C_I2CEN | BSC_C_ST);
  while (!status_shows(BSC_S_TA) && !(ch_peri_read(bsc(BSC_S)) & BSC_S_DONE)) {
  }
  // The write phase is still active, so the read follows with a repeated
  // start; if only DONE showed, it runs as a transfer of its own.
  ch_peri_write_nb(bsc(BSC_DLEN), len);
  ch_peri_write_nb(bsc(BSC_C), BSC_C_I2CEN | BSC_C_ST | BSC_C_READ);
  delayMicroseconds(READ_RS_PAUSE_BYTES * byte_time_us);
  Cursor c{0, len};
  drain_until_done(buf, c);
  return finish_transfer(c);
}

void WirePi::wait_i2c_done() {
  // Each transfer of the kernel path has ended when its ioctl returns.
  if (hwKernelPath()) return;
  for (int polls = WAIT_DONE_POLLS;;) {
    if (ch_peri_read_nb(bsc(BSC_S)) & BSC_S_DONE) return;
    if (--polls == 0) break;
    board_usleep(WAIT_DONE_PAUSE_US);
  }
  puts("wait_i2c_done() timeout. Something went wrong.");
}
