// The SPI0 controller as the BCM2835 behaves in polled mode: CS with its
// status flags, the 64-byte FIFOs behind one FIFO register, the clock
// divider. While TA is set the selected chip-select line is active and the
// bytes of the transmit FIFO are shifted out one after the other, each one
// taking eight clocks; the device on the line shifts one back into the
// receive FIFO. Time is evaluated lazily, on each access, from now_ns().
// DONE needs the whole last clock; RXD comes with the last bit sampled.
#include <algorithm>
#include <array>
#include <deque>
#include <vector>

#include "sim/board/recordings.h"
#include "sim/board/register_block.h"
#include "sim/sim.h"

namespace hwsim {
namespace {

// Register map, byte offsets.
constexpr uint32_t SPI_CS = 0x00;
constexpr uint32_t SPI_FIFO = 0x04;
constexpr uint32_t SPI_CLK = 0x08;
constexpr uint32_t SPI_DLEN = 0x0C;
constexpr uint32_t SPI_LTOH = 0x10;
constexpr uint32_t SPI_DC = 0x14;

// CS bits.
constexpr uint32_t SPI_CS_CS = 0x00000003;
constexpr uint32_t SPI_CS_CPHA = 0x00000004;
constexpr uint32_t SPI_CS_CPOL = 0x00000008;
constexpr uint32_t SPI_CS_CLEAR_TX = 0x00000010;
constexpr uint32_t SPI_CS_CLEAR_RX = 0x00000020;
constexpr uint32_t SPI_CS_TA = 0x00000080;
constexpr uint32_t SPI_CS_REN = 0x00001000;
constexpr uint32_t SPI_CS_DONE = 0x00010000;
constexpr uint32_t SPI_CS_RXD = 0x00020000;
constexpr uint32_t SPI_CS_TXD = 0x00040000;
constexpr uint32_t SPI_CS_RXR = 0x00080000;
constexpr uint32_t SPI_CS_RXF = 0x00100000;
constexpr unsigned SPI_CS_CSPOL0_SHIFT = 21;  // CSPOL0..2: bits 21..23
constexpr uint32_t SPI_CS_STATUS =
    SPI_CS_DONE | SPI_CS_RXD | SPI_CS_TXD | SPI_CS_RXR | SPI_CS_RXF;  // read-only
constexpr uint32_t SPI_CS_CLEAR = SPI_CS_CLEAR_TX | SPI_CS_CLEAR_RX;  // write-only, read 0
constexpr uint32_t SPI_CS_RESERVED = 0xFC000000;
constexpr uint32_t SPI_CS_STORED = ~(SPI_CS_STATUS | SPI_CS_CLEAR | SPI_CS_RESERVED);
constexpr uint32_t SPI_CS_RESET = SPI_CS_REN;  // TXD too, as the FIFO is empty

constexpr uint32_t SPI_CLK_CDIV = 0x0000FFFF;
constexpr uint32_t SPI_DLEN_LEN = 0x0000FFFF;
constexpr uint32_t SPI_LTOH_TOH = 0x0000000F;

constexpr size_t FIFO_DEPTH = 64;
constexpr size_t RX_NEEDS_READING = FIFO_DEPTH * 3 / 4;  // RXR at 3/4 full
constexpr uint32_t BYTE_MASK = 0xFF;
// The devices' record and the chip-select trace stop growing here, as the
// pin trace does.
constexpr size_t RECEIVED_LIMIT = 1u << 20;
constexpr size_t LINE_TRACE_LIMIT = 1u << 20;

// A byte is eight SPI clocks; SCLK is the core clock over CDIV, which is
// rounded down to even, 0 meaning 65536.
constexpr uint64_t CORE_CLOCK_HZ = 250000000;
constexpr uint64_t NS_PER_S = 1000000000;
constexpr uint64_t BITS_PER_BYTE = 8;
constexpr uint64_t CDIV_OF_ZERO = 65536;
constexpr uint64_t HALF_CLOCKS_PER_BYTE = 2 * BITS_PER_BYTE;

// The pins the controller reaches the bus through, in alternate function 0.
constexpr int PIN_MISO = 9;
constexpr int PIN_MOSI = 10;
constexpr int PIN_SCLK = 11;
constexpr int PIN_OF_LINE[SPI_CHIP_SELECT_LINES] = {8, 7, -1};  // CE2 has no pin
constexpr int FSEL_ALT0 = 4;
// An unconnected MISO reads low: GPIO 9 is pulled down.
constexpr uint8_t MISO_PULLED_DOWN = 0x00;

struct Device {
  SpiSlave kind = SpiSlave::None;
  std::deque<uint8_t> answers;
  uint8_t fill = 0;
};

// The byte on the wire and what was latched when its first clock came.
struct Shift {
  uint8_t mosi = 0;
  uint64_t sampled_ns = 0;  // its last bit is sampled: the answer is received
  bool sampled = false;
  uint64_t end_ns = 0;      // its last clock is over
  int line = -1;  // -1: no line selected (CS field 3)
  int active_level = 0;
  int mode = 0;
};

class SpiModel : public RegisterBlock {
 public:
  SpiModel() { reset(); }

  uint32_t read(uint32_t offset) override {
    advance(now_ns());
    if (offset != SPI_FIFO) return value_of(offset);
    if (rx_.empty()) return 0;
    uint8_t byte = rx_.front();
    rx_.pop_front();
    start_next(now_ns());  // a full receive FIFO held the shifter back
    return byte;
  }

  void write(uint32_t offset, uint32_t value) override {
    uint64_t now = now_ns();
    advance(now);
    switch (offset) {
      case SPI_CS: {
        bool was_active = active();
        cs_ = value & SPI_CS_STORED;
        if (value & SPI_CS_CLEAR_TX) tx_.clear();
        if (value & SPI_CS_CLEAR_RX) rx_.clear();
        // A byte cut short before its last bit goes nowhere.
        if (was_active && !active()) shifting_ = false;
        break;
      }
      case SPI_FIFO:
        if (tx_.size() < FIFO_DEPTH) tx_.push_back(static_cast<uint8_t>(value & BYTE_MASK));
        break;
      default:
        store(offset, value);
        break;
    }
    settle(now);
  }

  uint32_t peek(uint32_t offset) override {
    advance(now_ns());
    if (offset == SPI_FIFO) return rx_.empty() ? 0 : rx_.front();
    return value_of(offset);
  }

  void poke(uint32_t offset, uint32_t value) override {
    uint64_t now = now_ns();
    advance(now);
    if (offset == SPI_CS) {
      cs_ = value & SPI_CS_STORED;
      if (!active()) shifting_ = false;
    } else if (offset == SPI_FIFO) {
      if (rx_.size() < FIFO_DEPTH) rx_.push_back(static_cast<uint8_t>(value & BYTE_MASK));
    } else {
      store(offset, value);
    }
    settle(now);
  }

  void reset() override {
    uint64_t now = now_ns();
    cs_ = SPI_CS_RESET;
    clk_ = dlen_ = ltoh_ = dc_ = 0;
    tx_.clear();
    rx_.clear();
    shifting_ = false;
    most_in_flight_ = 0;
    devices_ = {};
    devices_[0].kind = SpiSlave::Loopback;
    received_.clear();
    lines_.fill(0);
    restart_line_trace(now);
  }

  // ---- the test's side --------------------------------------------------

  void attach(int line, SpiSlave kind) {
    devices_[line] = {};
    devices_[line].kind = kind;
  }

  void script(int line, const std::vector<uint8_t>& answers, uint8_t fill) {
    devices_[line].answers.assign(answers.begin(), answers.end());
    devices_[line].fill = fill;
  }

  std::vector<SpiByte> received(int line) {
    advance(now_ns());
    std::vector<SpiByte> out;
    for (const SpiByte& b : received_) {
      if (line < 0 || b.line == line) out.push_back(b);
    }
    return out;
  }

  void clear_received() {
    advance(now_ns());
    received_.clear();
  }

  std::vector<ChipSelectChange> line_trace(int line) {
    advance(now_ns());
    std::vector<ChipSelectChange> out;
    for (const ChipSelectChange& c : line_trace_) {
      if (line < 0 || c.line == line) out.push_back(c);
    }
    return out;
  }

  void restart_line_trace(uint64_t now) {
    line_trace_.clear();
    for (int line = 0; line < SPI_CHIP_SELECT_LINES; ++line) {
      lines_[line] = level_of(line);
      line_trace_.push_back({now, line, lines_[line]});
    }
    report_lines(now);
  }

  int line_level(int line) {
    advance(now_ns());
    return lines_[line];
  }

  SpiFifoState fifo_state() {
    advance(now_ns());
    return {tx_.size(), rx_.size(), shifting_, most_in_flight_};
  }

 private:
  bool active() const { return (cs_ & SPI_CS_TA) != 0; }
  int selected() const { return static_cast<int>(cs_ & SPI_CS_CS); }
  int polarity(int line) const { return (cs_ >> (SPI_CS_CSPOL0_SHIFT + line)) & 1; }

  // An idle line rests at the opposite of its active level.
  int level_of(int line) const {
    bool selected_now = active() && selected() == line;
    return selected_now ? polarity(line) : 1 - polarity(line);
  }

  uint32_t status() const {
    uint32_t bits = 0;
    if (active() && tx_.empty() && !shifting_) bits |= SPI_CS_DONE;
    if (!rx_.empty()) bits |= SPI_CS_RXD;
    if (tx_.size() < FIFO_DEPTH) bits |= SPI_CS_TXD;
    if (active() && rx_.size() >= RX_NEEDS_READING) bits |= SPI_CS_RXR;
    if (rx_.size() == FIFO_DEPTH) bits |= SPI_CS_RXF;
    return bits;
  }

  uint32_t value_of(uint32_t offset) const {
    switch (offset) {
      case SPI_CS: return cs_ | status();
      case SPI_CLK: return clk_;
      case SPI_DLEN: return dlen_;
      case SPI_LTOH: return ltoh_;
      case SPI_DC: return dc_;
      default: return 0;
    }
  }

  void store(uint32_t offset, uint32_t value) {
    switch (offset) {
      case SPI_CLK: clk_ = value & SPI_CLK_CDIV; break;
      case SPI_DLEN: dlen_ = value & SPI_DLEN_LEN; break;
      case SPI_LTOH: ltoh_ = value & SPI_LTOH_TOH; break;
      case SPI_DC: dc_ = value; break;
      default: break;
    }
  }

  uint64_t byte_ns() const {
    uint64_t cdiv = clk_ & ~uint32_t{1};
    if (cdiv == 0) cdiv = CDIV_OF_ZERO;
    return BITS_PER_BYTE * cdiv * NS_PER_S / CORE_CLOCK_HZ;
  }

  // A byte reaches the device only through the controller's pins.
  bool wired(int line) const {
    if (line < 0 || line >= SPI_CHIP_SELECT_LINES) return false;
    for (int pin : {PIN_MISO, PIN_MOSI, PIN_SCLK, PIN_OF_LINE[line]}) {
      if (pin >= 0 && pin_function(pin) != FSEL_ALT0) return false;
    }
    return true;
  }

  // Everything that happened on the wire up to `now`.
  void advance(uint64_t now) {
    while (shifting_) {
      if (!shift_.sampled) {
        if (shift_.sampled_ns > now) return;
        sample_byte();
      }
      if (shift_.end_ns > now) return;
      shifting_ = false;
      start_next(shift_.end_ns);
    }
  }

  // Takes the next byte from the transmit FIFO onto the wire at time `at`;
  // the shifter waits while the receive FIFO is full.
  void start_next(uint64_t at) {
    if (shifting_ || !active() || tx_.empty() || rx_.size() >= FIFO_DEPTH) return;
    shift_.mosi = tx_.front();
    tx_.pop_front();
    int line = selected() < SPI_CHIP_SELECT_LINES ? selected() : -1;
    shift_.line = line;
    shift_.active_level = line >= 0 ? polarity(line) : 0;
    shift_.mode = ((cs_ & SPI_CS_CPOL) ? 2 : 0) | ((cs_ & SPI_CS_CPHA) ? 1 : 0);
    // With CPHA 0 the last bit is sampled on the leading edge of its clock:
    // the byte is received half a clock before the transfer is done.
    uint64_t length = byte_ns();
    shift_.end_ns = at + length;
    shift_.sampled_ns = shift_.end_ns - ((cs_ & SPI_CS_CPHA) ? 0 : length / HALF_CLOCKS_PER_BYTE);
    shift_.sampled = false;
    shifting_ = true;
  }

  void sample_byte() {
    shift_.sampled = true;
    uint8_t miso = MISO_PULLED_DOWN;
    if (wired(shift_.line)) {
      Device& device = devices_[shift_.line];
      switch (device.kind) {
        case SpiSlave::None: break;
        case SpiSlave::Loopback: miso = shift_.mosi; break;
        case SpiSlave::Scripted:
          if (device.answers.empty()) {
            miso = device.fill;
          } else {
            miso = device.answers.front();
            device.answers.pop_front();
          }
          break;
      }
      if (device.kind != SpiSlave::None && received_.size() < RECEIVED_LIMIT) {
        received_.push_back({shift_.sampled_ns, shift_.line, shift_.active_level, shift_.mode,
                             shift_.mosi, miso});
      }
    }
    if (rx_.size() < FIFO_DEPTH) rx_.push_back(miso);
    if (vcd::recording) vcd::spi_byte(shift_.end_ns - byte_ns(), byte_ns(), shift_.mode, shift_.mosi, miso);
  }

  // After a write: start the shifter, note the chip-select lines and the
  // bytes in flight.
  void settle(uint64_t now) {
    start_next(now);
    for (int line = 0; line < SPI_CHIP_SELECT_LINES; ++line) {
      int level = level_of(line);
      if (level != lines_[line]) {
        lines_[line] = level;
        if (line_trace_.size() < LINE_TRACE_LIMIT) line_trace_.push_back({now, line, level});
      }
    }
    size_t in_flight = tx_.size() + rx_.size() + (shifting_ && !shift_.sampled ? 1 : 0);
    most_in_flight_ = std::max(most_in_flight_, in_flight);
    report_lines(now);
  }

  void report_lines(uint64_t now) {
    if (vcd::recording) vcd::spi_lines(now, active(), (cs_ & SPI_CS_CPOL) ? 1 : 0, lines_.data());
  }

  uint32_t cs_ = 0;
  uint32_t clk_ = 0;
  uint32_t dlen_ = 0;
  uint32_t ltoh_ = 0;
  uint32_t dc_ = 0;
  std::deque<uint8_t> tx_;
  std::deque<uint8_t> rx_;
  bool shifting_ = false;
  Shift shift_;
  size_t most_in_flight_ = 0;
  std::array<Device, SPI_CHIP_SELECT_LINES> devices_{};
  std::vector<SpiByte> received_;
  std::array<int, SPI_CHIP_SELECT_LINES> lines_{};
  std::vector<ChipSelectChange> line_trace_;
};

SpiModel& model() { return *static_cast<SpiModel*>(model_of_block(Block::SPI0)); }

bool valid_line(int line) { return line >= 0 && line < SPI_CHIP_SELECT_LINES; }

}  // namespace

RegisterBlock* make_spi0_model() { return new SpiModel; }

void spi_attach(int line, SpiSlave slave) {
  if (!valid_line(line)) return;
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  model().attach(line, slave);
}

void spi_script(int line, const std::vector<uint8_t>& answers, uint8_t fill) {
  if (!valid_line(line)) return;
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  model().script(line, answers, fill);
}

std::vector<SpiByte> spi_received(int line) {
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  return model().received(line);
}

void spi_clear_received() {
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  model().clear_received();
}

std::vector<ChipSelectChange> spi_chip_select_trace(int line) {
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  return model().line_trace(line);
}

void spi_clear_chip_select_trace() {
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  model().restart_line_trace(now_ns());
}

int spi_chip_select_level(int line) {
  if (!valid_line(line)) return 0;
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  return model().line_level(line);
}

SpiFifoState spi_fifo_state() {
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  return model().fifo_state();
}

}  // namespace hwsim
