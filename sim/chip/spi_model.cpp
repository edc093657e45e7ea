// The SPI0 controller as the BCM2835 behaves: CS with its status flags, the
// 64-byte FIFOs behind one FIFO register, the clock divider. While TA is set
// the selected chip-select line is active and the bytes of the transmit FIFO
// are shifted out one after the other, each one taking eight clocks and, in
// polled and interrupt mode, one idle clock after them (Linux's driver
// counts 9 cycles a byte; with DMAEN there is none); the device on the line
// (sim/devices/) shifts one back into the receive FIFO. With DMAEN the FIFO
// takes 32-bit words: the first one written while TA is clear sets DLEN
// (bits 31-16) and CS's low byte; then each word carries four bytes, low
// byte first, up to DLEN of them. Time is evaluated lazily, on each access,
// from now_ns(). DONE needs the whole byte; RXD comes with the last bit
// sampled.
#include <algorithm>
#include <array>
#include <deque>
#include <memory>
#include <vector>

#include "sim/board/recordings.h"
#include "sim/board/register_block.h"
#include "sim/chip/core_clock.h"
#include "sim/chip/gpio_registers.h"
#include "sim/chip/spi_registers.h"
#include "sim/sim.h"

namespace hwsim {
namespace {

using namespace reg;

constexpr size_t FIFO_DEPTH = SPI_FIFO_DEPTH;
constexpr size_t RX_NEEDS_READING = FIFO_DEPTH * 3 / 4;  // RXR at 3/4 full
// The devices' record and the chip-select trace stop growing here, as the
// pin trace does.
constexpr size_t RECEIVED_LIMIT = 1u << 20;
constexpr size_t LINE_TRACE_LIMIT = 1u << 20;

// A byte is eight SPI clocks and an idle one; SCLK is the core clock over
// CDIV, which is rounded down to even, 0 meaning 65536.
constexpr uint64_t BITS_PER_BYTE = 8;
constexpr uint64_t IDLE_CLOCKS_PER_BYTE = 1;
constexpr uint64_t CDIV_OF_ZERO = 65536;
constexpr unsigned BYTES_PER_DMA_WORD = 4;
constexpr unsigned BITS_PER_FIFO_BYTE = 8;
constexpr uint64_t HALF_CLOCKS_PER_BYTE = 2 * BITS_PER_BYTE;

// The pins the controller reaches the bus through, in alternate function 0.
constexpr int PIN_MISO = 9;
constexpr int PIN_MOSI = 10;
constexpr int PIN_SCLK = 11;
constexpr int PIN_OF_LINE[SPI_CHIP_SELECT_LINES] = {8, 7, -1};  // CE2 has no pin
// An unconnected MISO reads low: GPIO 9 is pulled down.
constexpr uint8_t MISO_PULLED_DOWN = 0x00;

// The byte on the wire and what was latched when its first clock came.
struct Shift {
  uint8_t mosi = 0;
  uint64_t start_ns = 0;
  uint64_t bits_ns = 0;     // its eight clocks (an idle one may follow)
  uint64_t sampled_ns = 0;  // its last bit is sampled: the answer is received
  bool sampled = false;
  uint64_t end_ns = 0;      // its last clock is over
  int line = -1;  // -1: no line selected (CS field 3)
  int active_level = 0;
  int mode = 0;
};

// The entries of one chip-select line (all of them for -1).
template <class Entry>
std::vector<Entry> of_line(const std::vector<Entry>& entries, int line) {
  std::vector<Entry> out;
  for (const Entry& e : entries) {
    if (line < 0 || e.line == line) out.push_back(e);
  }
  return out;
}

class SpiModel : public TableBlock<SpiModel> {
 public:
  SpiModel()
      : TableBlock({
            // offset, name, reset, read-only, write-1-to-clear, write-only, on read, on write
            {SPI_CS, "CS", SPI_CS_RESET, SPI_CS_STATUS | SPI_CS_RESERVED, 0, SPI_CS_CLEAR,
             &SpiModel::cs_read, &SpiModel::cs_written},
            {SPI_FIFO, "FIFO", 0, ~SPI_FIFO_DATA, 0, SPI_FIFO_DATA, &SpiModel::fifo_read,
             &SpiModel::fifo_written},
            {SPI_CLK, "CLK", 0, ~SPI_CLK_CDIV, 0, 0, nullptr, nullptr},
            {SPI_DLEN, "DLEN", 0, ~SPI_DLEN_LEN, 0, 0, nullptr, nullptr},
            {SPI_LTOH, "LTOH", SPI_LTOH_RESET, ~SPI_LTOH_TOH, 0, 0, nullptr, nullptr},
            {SPI_DC, "DC", SPI_DC_RESET, 0, 0, 0, nullptr, nullptr},
        }) {
    reset();
  }

 protected:
  void catch_up() override {
    now_ = now_ns();
    advance(now_);
  }

  // After a write: a byte cut short before its last bit goes nowhere; start
  // the shifter, note the chip-select lines and the bytes in flight.
  void settle() override {
    if (!active()) shifting_ = false;
    start_next(now_);
    for (int line = 0; line < SPI_CHIP_SELECT_LINES; ++line) {
      int level = level_of(line);
      if (level != lines_[line]) {
        lines_[line] = level;
        if (line_trace_.size() < LINE_TRACE_LIMIT) line_trace_.push_back({now_, line, level});
      }
      tell_device(line);
    }
    size_t in_flight = tx_.size() + rx_.size() + (shifting_ && !shift_.sampled ? 1 : 0);
    most_in_flight_ = std::max(most_in_flight_, in_flight);
    report_lines(now_);
  }

  void reset_state() override {
    uint64_t now = now_ns();
    tx_.clear();
    rx_.clear();
    shifting_ = false;
    most_in_flight_ = 0;
    selecting_ = {};
    selected_ = {};
    received_.clear();
    lines_.fill(0);
    restart_line_trace(now);
  }

 public:
  // ---- the test's side --------------------------------------------------

  std::vector<SpiByte> received(int line) {
    advance(now_ns());
    return of_line(received_, line);
  }

  void clear_received() {
    advance(now_ns());
    received_.clear();
  }

  std::vector<ChipSelectChange> line_trace(int line) {
    advance(now_ns());
    return of_line(line_trace_, line);
  }

  void restart_line_trace(uint64_t now) {
    line_trace_.clear();
    for (int line = 0; line < SPI_CHIP_SELECT_LINES; ++line) {
      lines_[line] = level_of(line);
      line_trace_.push_back({now, line, lines_[line]});
    }
    report_lines(now);
  }

  // The lines at rest, for the waveform file.
  void report_lines(uint64_t now) {
    if (vcd::recording) {
      vcd::spi_lines(now, active(), (stored(SPI_CS) & SPI_CS_CPOL) ? 1 : 0, lines_.data());
    }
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
  bool active() const { return (stored(SPI_CS) & SPI_CS_TA) != 0; }
  int selected() const { return static_cast<int>(stored(SPI_CS) & SPI_CS_CS); }
  bool dma() const { return (stored(SPI_CS) & SPI_CS_DMAEN) != 0; }
  int polarity(int line) const { return (stored(SPI_CS) >> (SPI_CS_CSPOL0_SHIFT + line)) & 1; }
  // The selected line is active high when its CSPOLn or CSPOL says so.
  int active_level(int line) const {
    return polarity(line) | ((stored(SPI_CS) & SPI_CS_CSPOL) ? 1 : 0);
  }

  // An idle line rests at the opposite of its CSPOLn; the selected one shows
  // its active level (so CSPOL alone never moves an active-low line).
  int level_of(int line) const {
    bool selected_now = active() && selected() == line;
    return selected_now ? active_level(line) : 1 - polarity(line);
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

  // ---- hooks of the table ----

  uint32_t cs_read(uint32_t, uint32_t stored_bits, Via) { return stored_bits | status(); }

  void cs_written(uint32_t, uint32_t value, uint32_t, Via via) {
    if (via != Via::Bus) return;
    if (value & SPI_CS_CLEAR_TX) tx_.clear();
    if (value & SPI_CS_CLEAR_RX) rx_.clear();
  }

  uint32_t fifo_read(uint32_t, uint32_t, Via via) {
    if (rx_.empty()) return 0;
    if (via == Via::Test) return rx_.front();
    unsigned count = dma() ? BYTES_PER_DMA_WORD : 1;
    uint32_t word = 0;
    for (unsigned i = 0; i < count && !rx_.empty(); ++i) {
      word |= static_cast<uint32_t>(rx_.front()) << (BITS_PER_FIFO_BYTE * i);
      rx_.pop_front();
    }
    start_next(now_);  // a full receive FIFO held the shifter back
    return word;
  }

  // A write queues a byte for sending (with DMAEN: see the top); a poke puts
  // one into the receive FIFO as if it had been received.
  void fifo_written(uint32_t, uint32_t value, uint32_t, Via via) {
    if (via == Via::Test) {
      if (rx_.size() < FIFO_DEPTH) rx_.push_back(static_cast<uint8_t>(value & SPI_FIFO_DATA));
      return;
    }
    if (!dma()) {
      if (tx_.size() < FIFO_DEPTH) tx_.push_back(static_cast<uint8_t>(value & SPI_FIFO_DATA));
      return;
    }
    if (!active()) {
      stored(SPI_DLEN) = (value >> SPI_FIFO_DLEN_SHIFT) & SPI_DLEN_LEN;
      uint32_t kept = stored(SPI_CS) & ~SPI_CS_LOW_BYTE;
      stored(SPI_CS) = kept | (value & SPI_CS_LOW_BYTE & ~SPI_CS_CLEAR);
      if (value & SPI_CS_CLEAR_TX) tx_.clear();
      if (value & SPI_CS_CLEAR_RX) rx_.clear();
      return;
    }
    for (unsigned i = 0; i < BYTES_PER_DMA_WORD && stored(SPI_DLEN) > 0; ++i) {
      if (tx_.size() < FIFO_DEPTH) tx_.push_back(static_cast<uint8_t>(value >> (BITS_PER_FIFO_BYTE * i)));
      --stored(SPI_DLEN);
    }
  }

  // One SPI clock, and the eight of a byte's bits.
  uint64_t clocks_ns(uint64_t clocks) const {
    uint64_t cdiv = stored(SPI_CLK) & ~uint32_t{1};
    if (cdiv == 0) cdiv = CDIV_OF_ZERO;
    return core_cycles_ns(clocks * cdiv);
  }
  uint64_t bits_ns() const { return clocks_ns(BITS_PER_BYTE); }
  // A byte's whole slot: with DMA the next byte follows at once.
  uint64_t byte_ns() const { return clocks_ns(BITS_PER_BYTE + (dma() ? 0 : IDLE_CLOCKS_PER_BYTE)); }

  // A byte reaches the device only through the controller's pins.
  bool wired(int line) const {
    if (line < 0 || line >= SPI_CHIP_SELECT_LINES) return false;
    for (int pin : {PIN_MISO, PIN_MOSI, PIN_SCLK, PIN_OF_LINE[line]}) {
      if (pin >= 0 && pin_function(pin) != static_cast<int>(GPFSEL_ALT0)) return false;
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
    shift_.start_ns = at;
    shift_.mosi = tx_.front();
    tx_.pop_front();
    int line = selected() < SPI_CHIP_SELECT_LINES ? selected() : -1;
    shift_.line = line;
    shift_.active_level = line >= 0 ? active_level(line) : 0;
    uint32_t cs = stored(SPI_CS);
    shift_.mode = ((cs & SPI_CS_CPOL) ? 2 : 0) | ((cs & SPI_CS_CPHA) ? 1 : 0);
    // With CPHA 0 the last bit is sampled on the leading edge of its clock:
    // the byte is received half a clock before the transfer is done.
    uint64_t bits = bits_ns();
    shift_.bits_ns = bits;
    shift_.end_ns = at + byte_ns();
    shift_.sampled_ns = at + bits - ((cs & SPI_CS_CPHA) ? 0 : bits / HALF_CLOCKS_PER_BYTE);
    shift_.sampled = false;
    shifting_ = true;
  }

  // A device sees its line go active only through the controller's pins
  // (looked at when the line goes active: the pins are set before).
  void tell_device(int line) {
    bool selecting = active() && selected() == line;
    if (selecting == selecting_[line]) return;
    selecting_[line] = selecting;
    if (selecting) {
      selected_[line] = wired(line) ? spi_device(line) : nullptr;
      if (selected_[line]) selected_[line]->select();
    } else if (selected_[line]) {
      std::shared_ptr<SpiDevice> device = std::move(selected_[line]);
      selected_[line] = nullptr;
      device->deselect();
    }
  }

  void sample_byte() {
    shift_.sampled = true;
    uint8_t miso = MISO_PULLED_DOWN;
    std::shared_ptr<SpiDevice> device = wired(shift_.line) ? spi_device(shift_.line) : nullptr;
    if (device) {
      miso = device->exchange(shift_.mosi);
      if (received_.size() < RECEIVED_LIMIT) {
        received_.push_back({shift_.sampled_ns, shift_.line, shift_.active_level, shift_.mode,
                             shift_.mosi, miso});
      }
    }
    if (rx_.size() < FIFO_DEPTH) rx_.push_back(miso);
    if (vcd::recording) {
      vcd::spi_byte(shift_.start_ns, shift_.bits_ns, shift_.mode, shift_.mosi, miso);
    }
  }

  uint64_t now_ = 0;  // the time of the access under way
  std::deque<uint8_t> tx_;
  std::deque<uint8_t> rx_;
  bool shifting_ = false;
  Shift shift_;
  size_t most_in_flight_ = 0;
  // Each line's active state, and the device it selects now (told of select
  // and deselect).
  std::array<bool, SPI_CHIP_SELECT_LINES> selecting_{};
  std::array<std::shared_ptr<SpiDevice>, SPI_CHIP_SELECT_LINES> selected_{};
  std::vector<SpiByte> received_;
  std::array<int, SPI_CHIP_SELECT_LINES> lines_{};
  std::vector<ChipSelectChange> line_trace_;
};

SpiModel& model() { return *static_cast<SpiModel*>(model_of_block(Block::SPI0)); }

bool valid_line(int line) { return line >= 0 && line < SPI_CHIP_SELECT_LINES; }

}  // namespace

RegisterBlock* make_spi0_model() { return new SpiModel; }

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
