// The bit sequences of the buses as they appear on their wires: an I2C
// transfer on SDA and SCL from the bus events of the BSC model, an SPI byte
// on SCLK, MOSI and MISO, a UART frame on its line. Pure: edges in, edges
// out; the caller says which wire each line is.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/sim.h"

namespace hwsim {

struct Edge {
  uint64_t t_ns;
  int line;
  int level;
};

// An 8N1 frame starting at start_ns: the start bit, eight data bits least
// significant first, the stop bit, at baud. Returns the end of the frame.
uint64_t draw_uart_frame(uint64_t start_ns, unsigned baud, uint8_t byte, int line,
                         std::vector<Edge>& out);

struct SpiLines {
  int sclk, mosi, miso;
};
// A byte on SPI from start_ns for byte_ns (eight clocks, most significant
// bit first, as SPI0 shifts), in mode CPOL * 2 + CPHA: the clock rests at
// CPOL and each clock's leading edge comes in the middle of its period; with
// CPHA 0 a bit is put out at the start of its period and sampled on the
// leading edge, with CPHA 1 put out on the leading edge and sampled on the
// trailing one, on both data lines alike.
void draw_spi_byte(uint64_t start_ns, uint64_t byte_ns, int mode, uint8_t mosi, uint8_t miso,
                   const SpiLines& lines, std::vector<Edge>& out);

// An I2C bus drawn from the BSC model's events, which come once the bus has
// moved that far: a start or repeated start, then each byte at the time it
// is done (the address byte ten bit times after its start, a data byte nine
// bit times after the previous one unless the master held the clock low in
// between), a stop. The bit time is that of the transfer's own start and
// address. A bit period is SCL low then high; SDA changes a quarter period
// in, while SCL is low, except in the start, repeated start and stop
// conditions, where it changes while SCL is high.
class I2cDrawing {
 public:
  I2cDrawing(int sda, int scl) : sda_(sda), scl_(scl) {}

  void feed(const I2cBusEvent& event, std::vector<Edge>& out);

  // A transfer is under way: more of it may still be drawn at times from
  // drawn_until() on.
  bool open() const { return open_; }
  uint64_t drawn_until() const { return drawn_until_; }

 private:
  void draw_byte(uint64_t first_ns, unsigned nine_bits, std::vector<Edge>& out) const;

  int sda_, scl_;
  bool open_ = false;
  bool repeated_ = false;
  uint64_t start_ns_ = 0;  // of the start or repeated start
  uint64_t bit_ns_ = 0;
  uint64_t drawn_until_ = 0;
};

}  // namespace hwsim
