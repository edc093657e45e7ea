/*
 * Turns bytes and bus events into timed level changes, appended to a vector that the caller owns.
 * The UART and SPI functions keep no state and work out each edge from the start time they are
 * given. I2cDrawing instead carries the bit time and the drawn-up-to time from event to event, so
 * a transfer's events must be fed in order, from its start through its address to its stop.
 */
#include "sim/board/bus_waveforms.h"

namespace hwsim {
namespace {

constexpr uint64_t NS_PER_SECOND = 1000000000;
constexpr int UART_DATA_BITS = 8;
constexpr int SPI_BITS = 8;
constexpr unsigned I2C_BYTE_BITS = 9;  // eight data bits and the acknowledge
constexpr unsigned I2C_START_BITS = 1;
constexpr int ACK = 0;  // an acknowledge pulls SDA low
constexpr int NACK = 1;

}  // namespace

// Baud must not be zero. Rounding each edge to the nearest nanosecond puts bit 1 at 8681 ns for
// 115200 baud and the stop bit at exactly 78125, where nine rounded bit times would give 78129.
uint64_t draw_uart_frame(uint64_t start_ns, unsigned baud, uint8_t byte, int line,
                         std::vector<Edge>& out) {
  // Each edge from the frame's start, so that the bits do not drift.
  auto at = [&](int bit) { return start_ns + (bit * NS_PER_SECOND + baud / 2) / baud; };
  out.push_back({start_ns, line, 0});
  // A bit equal to the one before still gets its edge, so an edge need not change the level.
  for (int i = 0; i < UART_DATA_BITS; ++i) out.push_back({at(1 + i), line, (byte >> i) & 1});
  out.push_back({at(1 + UART_DATA_BITS), line, 1});
  return at(2 + UART_DATA_BITS);
}

void draw_spi_byte(uint64_t start_ns, uint64_t byte_ns, int mode, uint8_t mosi, uint8_t miso,
                   const SpiLines& lines, std::vector<Edge>& out) {
  int cpol = (mode >> 1) & 1;
  bool cpha = (mode & 1) != 0;
  // The division drops the remainder: a byte_ns of 1000 gives halves of 62, and the clocks end at
  // 992.
  uint64_t half = byte_ns / (2 * SPI_BITS);
  for (int k = 0; k < SPI_BITS; ++k) {
    uint64_t period = start_ns + 2 * half * k;
    uint64_t leading = period + half;
    uint64_t data_at = cpha ? leading : period;
    int shift = SPI_BITS - 1 - k;
    out.push_back({data_at, lines.mosi, (mosi >> shift) & 1});
    out.push_back({data_at, lines.miso, (miso >> shift) & 1});
    out.push_back({leading, lines.sclk, 1 - cpol});
    out.push_back({leading + half, lines.sclk, cpol});
  }
}

void I2cDrawing::draw_byte(uint64_t first_ns, unsigned nine_bits, std::vector<Edge>& out) const {
  for (unsigned k = 0; k < I2C_BYTE_BITS; ++k) {
    uint64_t period = first_ns + k * bit_ns_;
    // Bit 8 goes out first and bit 0, the acknowledge, last.
    int level = (nine_bits >> (I2C_BYTE_BITS - 1 - k)) & 1;
    out.push_back({period, scl_, 0});
    out.push_back({period + bit_ns_ / 4, sda_, level});
    out.push_back({period + bit_ns_ / 2, scl_, 1});
  }
  out.push_back({first_ns + I2C_BYTE_BITS * bit_ns_, scl_, 0});
}

void I2cDrawing::feed(const I2cBusEvent& e, std::vector<Edge>& out) {
  switch (e.kind) {
    case I2cEvent::Start:
    case I2cEvent::RepeatedStart:
      // Nothing is drawn yet, because the bit time is known only once the address is done.
      open_ = true;
      repeated_ = e.kind == I2cEvent::RepeatedStart;
      start_ns_ = drawn_until_ = e.t_ns;
      break;
    case I2cEvent::Address: {
      uint64_t span = e.t_ns > start_ns_ ? e.t_ns - start_ns_ : 0;
      // A span of 100000 ns gives bits of 10000 ns; one under ten keeps the previous bit time, so
      // the division never yields zero.
      if (span >= I2C_START_BITS + I2C_BYTE_BITS) bit_ns_ = span / (I2C_START_BITS + I2C_BYTE_BITS);
      if (repeated_) {
        // SCL is low after the last byte: SDA up, SCL up, then SDA falls.
        out.push_back({start_ns_ + bit_ns_ / 4, sda_, 1});
        out.push_back({start_ns_ + bit_ns_ / 2, scl_, 1});
        out.push_back({start_ns_ + 3 * bit_ns_ / 4, sda_, 0});
      } else {
        out.push_back({start_ns_ + bit_ns_ / 2, sda_, 0});
      }
      // Address 0x48, read and acknowledged, becomes 0x122.
      unsigned bits = (static_cast<unsigned>(e.value) << 2) | (e.read ? 2u : 0u) |
                      static_cast<unsigned>(e.ack ? ACK : NACK);
      draw_byte(start_ns_ + I2C_START_BITS * bit_ns_, bits, out);
      drawn_until_ = e.t_ns;
      break;
    }
    case I2cEvent::Write:
    case I2cEvent::Read: {
      // Counting back from the byte's end leaves any clock stretch as a low SCL before it; the
      // clamp keeps it from overlapping what is already drawn.
      uint64_t first = e.t_ns - I2C_BYTE_BITS * bit_ns_;
      if (first < drawn_until_) first = drawn_until_;
      unsigned bits =
          (static_cast<unsigned>(e.value) << 1) | static_cast<unsigned>(e.ack ? ACK : NACK);
      draw_byte(first, bits, out);
      drawn_until_ = e.t_ns;
      break;
    }
    case I2cEvent::ClockTimeout:
      // The slave held SCL low (it is low after every byte) until now.
      drawn_until_ = e.t_ns;
      break;
    case I2cEvent::Stop:
      // SDA goes low while SCL is low, so that its later rise under a high SCL forms the stop.
      out.push_back({e.t_ns, scl_, 0});
      out.push_back({e.t_ns + bit_ns_ / 4, sda_, 0});
      out.push_back({e.t_ns + bit_ns_ / 2, scl_, 1});
      out.push_back({e.t_ns + 3 * bit_ns_ / 4, sda_, 1});
      open_ = false;
      drawn_until_ = e.t_ns + bit_ns_;
      break;
  }
}

}  // namespace hwsim
