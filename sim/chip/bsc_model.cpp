// The BSC1 (I2C) controller as the BCM2835 behaves for the registers the
// hardware layer uses, and the bus behind it: each transfer goes to the
// device registered at its address (sim/devices/).
//
// Time is evaluated lazily: every access first brings the bus up to the
// present (hwsim::now_ns), so bytes move at the rate the divider gives and the
// FIFO fills and drains between accesses as it does on the board. A write
// that runs out of FIFO data, or a read that finds the FIFO full, holds the
// bus until the next access makes room.
//
// As on the chip, one FIFO serves both directions: RXD shows whatever it
// holds, so bytes written for a transfer that never took them (a missing
// acknowledge) read back as data. TXW and RXR follow the datasheet's
// thresholds (a write needs the FIFO filled below 1/4, a read needs it
// emptied from 3/4). A missing acknowledge or a clock-stretch timeout ends
// the transfer with a stop, and a start written behind it is dropped; CLEAR
// during a transfer aborts it (the master refuses the next byte of a read
// and stops). A slave may stretch the clock: CLKT's TOUT counts the SCL
// cycles the master waits (0: for ever) before it gives up with CLKT.
//
// One file: the registers, the FIFO and the bus in time are one state
// machine, each access moving it on.
#include <deque>
#include <map>
#include <memory>

#include "sim/board/register_block.h"
#include "sim/chip/bsc_registers.h"
#include "sim/chip/core_clock.h"
#include "sim/sim.h"

namespace hwsim {
namespace {

using namespace reg;

// Control bits that are stored; ST and CLEAR act and read as 0.
constexpr uint32_t BSC_C_KEPT = BSC_C_I2CEN | BSC_C_INTR | BSC_C_INTT | BSC_C_INTD | BSC_C_READ;
constexpr uint32_t BSC_S_STICKY = BSC_S_CLKT | BSC_S_ERR | BSC_S_DONE;

// ---- bus timing -----------------------------------------------------------

constexpr uint32_t CDIV_OF_ZERO = 32768;  // a divider of 0 counts as 32768
constexpr uint64_t BITS_PER_BYTE = 9;     // eight data bits and the acknowledge
constexpr uint64_t START_BITS = 1;
constexpr uint64_t STOP_BITS = 1;
constexpr size_t BUS_LOG_LIMIT = 1u << 20;
constexpr size_t TX_NEEDS_WRITING = BSC_FIFO_DEPTH / 4;     // TXW below 1/4 full
constexpr size_t RX_NEEDS_READING = BSC_FIFO_DEPTH * 3 / 4;  // RXR from 3/4 full

// ---- the controller ---------------------------------------------------------

class BscModel : public TableBlock<BscModel> {
 public:
  BscModel()
      : TableBlock({
            // offset, name, reset, read-only, write-1-to-clear, write-only, on read, on write
            {BSC_C, "C", 0, ~(BSC_C_KEPT | BSC_C_ST | BSC_C_CLEAR), 0, BSC_C_ST | BSC_C_CLEAR,
             nullptr, &BscModel::control_written},
            {BSC_S, "S", 0, ~BSC_S_STICKY, BSC_S_STICKY, 0, &BscModel::status_read, nullptr},
            {BSC_DLEN, "DLEN", 0, ~BSC_DLEN_DLEN, 0, 0, &BscModel::dlen_read, nullptr},
            {BSC_A, "A", 0, ~BSC_A_ADDR, 0, 0, nullptr, nullptr},
            {BSC_FIFO, "FIFO", 0, ~BSC_FIFO_DATA, 0, BSC_FIFO_DATA, &BscModel::fifo_read,
             &BscModel::fifo_written},
            {BSC_DIV, "DIV", BSC_DIV_RESET, ~BSC_DIV_CDIV, 0, 0, nullptr, nullptr},
            {BSC_DEL, "DEL", BSC_DEL_RESET, 0, 0, 0, nullptr, nullptr},
            {BSC_CLKT, "CLKT", BSC_CLKT_RESET, ~BSC_CLKT_TOUT, 0, 0, nullptr, nullptr},
        }) {
    reset();
  }

 protected:
  void catch_up() override {
    now_ = now_ns();
    advance(now_);
  }

  void reset_state() override {
    fifo_.clear();
    t_ = Transfer{};
    pending_ = Pending{};
    stalled_ = false;
    stretch_armed_ = false;
    early_stop_armed_ = false;
    log_.clear();
  }

 public:
  // ---- for the test interface ----
  std::vector<I2cBusEvent> log_;
  std::map<int, I2cListener> listeners_;
  int next_listener_ = 1;

  bool stretch_armed_ = false;
  int stretch_after_ = 0;
  uint64_t stretch_cycles_ = 0;
  bool stretch_nack_ = false;
  bool early_stop_armed_ = false;
  int early_stop_after_ = 0;

 private:
  enum class Step {
    Idle,
    Address,   // start condition and address byte on the bus until done_ns
    Byte,      // a data byte on the bus until done_ns
    Between,   // ready for the next byte from ready_ns
    Stopping,  // stop condition on the bus until done_ns
    Stretched, // the slave holds the clock low until done_ns
  };

  struct Transfer {
    Step step = Step::Idle;
    bool read = false;
    uint8_t address = 0;
    uint32_t length = 0;  // DLEN when the transfer started
    uint32_t moved = 0;
    uint8_t byte = 0;     // the byte on the bus
    uint64_t done_ns = 0;
    std::shared_ptr<I2cDevice> slave;  // the device that acknowledged the address
    // An injected clock stretch rides on this transfer: at the address
    // (stretch_after 0 and nothing moved) or after that many data bytes.
    bool stretch = false;
    int stretch_after = 0;
    uint64_t stretch_cycles = 0;
    bool stretch_nack = false;
    bool stretch_times_out = false;  // the master gives up when it ends
    Step stretched_step = Step::Idle;  // the step that goes on after it
    uint64_t stretch_began = 0;
    bool early_stop = false;
    int early_stop_after = 0;
    bool aborted = false;  // CLEAR during the transfer
  };

  // A start written while a transfer is active: it follows with a repeated
  // start once the active one has moved its bytes.
  struct Pending {
    bool set = false;
    bool read = false;
    uint32_t length = 0;
    uint8_t address = 0;
  };

  uint64_t bit_ns() const {
    uint32_t div = stored(BSC_DIV);
    uint32_t cdiv = div == 0 ? CDIV_OF_ZERO : div;
    cdiv &= ~1u;  // the divider is rounded down to an even number
    if (cdiv == 0) cdiv = 2;
    return core_cycles_ns(cdiv);
  }

  bool active() const { return t_.step != Step::Idle && t_.step != Step::Stopping; }
  // Bytes of a write still to be taken from the FIFO.
  uint32_t still_to_take() const {
    uint32_t taken = t_.moved + (t_.step == Step::Byte ? 1 : 0);
    return t_.length > taken ? t_.length - taken : 0;
  }

  // ---- hooks of the table ----

  void control_written(uint32_t, uint32_t value, uint32_t, Via via) {
    if (via != Via::Bus) return;
    if (value & BSC_C_CLEAR) {
      fifo_.clear();
      // A transfer under way is aborted: it ends after the byte on the bus.
      if (active() && !(value & BSC_C_ST)) {
        t_.aborted = true;
        pending_ = Pending{};
        if (stalled_) resume(now_);
      }
    }
    if ((value & BSC_C_ST) && (value & BSC_C_I2CEN)) start(now_);
  }

  // The sticky flags are stored; the rest shows the FIFO and the bus.
  uint32_t status_read(uint32_t, uint32_t sticky, Via) {
    uint32_t s = sticky;
    if (t_.step != Step::Idle) s |= BSC_S_TA;
    if (fifo_.size() < BSC_FIFO_DEPTH) s |= BSC_S_TXD;
    if (!fifo_.empty()) s |= BSC_S_RXD;
    if (fifo_.empty()) s |= BSC_S_TXE;
    if (fifo_.size() == BSC_FIFO_DEPTH) s |= BSC_S_RXF;
    if (active() && !t_.read && fifo_.size() < TX_NEEDS_WRITING && fifo_.size() < still_to_take()) {
      s |= BSC_S_TXW;
    }
    if (active() && t_.read && fifo_.size() >= RX_NEEDS_READING) s |= BSC_S_RXR;
    return s;
  }

  // While a transfer runs (or once it is done) DLEN reads the bytes it has
  // still to move; otherwise the value last written.
  uint32_t dlen_read(uint32_t, uint32_t written, Via) {
    if (t_.step != Step::Idle || (stored(BSC_S) & BSC_S_DONE)) return t_.length - t_.moved;
    return written;
  }

  uint32_t fifo_read(uint32_t, uint32_t, Via via) {
    if (fifo_.empty()) return 0;
    uint8_t byte = fifo_.front();
    if (via == Via::Test) return byte;
    fifo_.pop_front();
    // A read held by a full FIFO goes on from now.
    if (stalled_) resume(now_);
    return byte;
  }

  void fifo_written(uint32_t, uint32_t value, uint32_t, Via via) {
    if (fifo_.size() < BSC_FIFO_DEPTH) fifo_.push_back(static_cast<uint8_t>(value & BSC_FIFO_DATA));
    // A write held by an empty FIFO goes on from now.
    if (via == Via::Bus && stalled_) resume(now_);
  }

  void emit(uint64_t t, I2cEvent kind, uint8_t value = 0, bool read = false, bool ack = true) {
    I2cBusEvent event{t, kind, value, read, ack};
    if (log_.size() < BUS_LOG_LIMIT) log_.push_back(event);
    if (listeners_.empty()) return;
    // A copy, so that a listener may add or remove listeners.
    auto listeners = listeners_;
    for (auto& [id, listener] : listeners) listener(event);
  }

  void start(uint64_t now) {
    bool reading = (stored(BSC_C) & BSC_C_READ) != 0;
    uint8_t address = static_cast<uint8_t>(stored(BSC_A));
    if (t_.step != Step::Idle) {
      pending_ = {true, reading, stored(BSC_DLEN), address};
      return;
    }
    begin_transfer(now, reading, stored(BSC_DLEN), address, false);
  }

  void begin_transfer(uint64_t t, bool read, uint32_t length, uint8_t address, bool repeated) {
    t_ = Transfer{};
    t_.read = read;
    t_.address = address;
    t_.length = length;
    if (stretch_armed_) {
      t_.stretch = true;
      t_.stretch_after = stretch_after_;
      t_.stretch_cycles = stretch_cycles_;
      t_.stretch_nack = stretch_nack_;
      stretch_armed_ = false;
    }
    if (early_stop_armed_) {
      t_.early_stop = true;
      t_.early_stop_after = early_stop_after_;
      early_stop_armed_ = false;
    }
    t_.step = Step::Address;
    t_.done_ns = t + (START_BITS + BITS_PER_BYTE) * bit_ns();
    stalled_ = false;
    emit(t, repeated ? I2cEvent::RepeatedStart : I2cEvent::Start);
  }

  // The slave stretches the clock of the byte that ends now: the master
  // waits up to TOUT SCL cycles (0: for ever). Each stretch happens once.
  bool stretched_now() {
    if (!t_.stretch || static_cast<uint32_t>(t_.stretch_after) != t_.moved) return false;
    t_.stretch = false;
    uint64_t tout = stored(BSC_CLKT) & BSC_CLKT_TOUT;
    t_.stretch_times_out = tout != 0 && t_.stretch_cycles > tout;
    t_.stretched_step = t_.step;
    t_.stretch_began = t_.done_ns;
    t_.step = Step::Stretched;
    if (t_.stretch_times_out) {
      t_.done_ns += tout * bit_ns();
    } else if (t_.stretch_cycles == I2C_STRETCH_FOREVER) {
      t_.done_ns = UINT64_MAX;
    } else {
      t_.done_ns += t_.stretch_cycles * bit_ns();
    }
    return true;
  }

  void resume(uint64_t now) {
    stalled_ = false;
    t_.done_ns = now;
  }

  void stop(uint64_t t, bool failed) {
    if (!failed && pending_.set) {
      // The write phase is still active, so the next transfer follows with a
      // repeated start instead of a stop.
      Pending next = pending_;
      pending_ = Pending{};
      begin_transfer(t, next.read, next.length, next.address, true);
      return;
    }
    pending_ = Pending{};
    t_.step = Step::Stopping;
    t_.done_ns = t + STOP_BITS * bit_ns();
    emit(t, I2cEvent::Stop);
    if (t_.slave) t_.slave->stop();
  }

  // The address byte's acknowledge, from the device at the address (none
  // when may_ack is false); true when it came.
  bool acknowledge_address(uint64_t t, bool may_ack) {
    std::shared_ptr<I2cDevice> device = i2c_device(t_.address);
    bool ack = may_ack && device && device->start(t_.read);
    if (ack) t_.slave = device;
    emit(t, I2cEvent::Address, t_.address, t_.read, ack);
    return ack;
  }

  // The controller gives up on a slave that held the clock too long.
  void time_out(uint64_t t) {
    stored(BSC_S) |= BSC_S_CLKT;
    if (t_.stretch_nack) stored(BSC_S) |= BSC_S_ERR;
    emit(t, I2cEvent::ClockTimeout);
    stop(t, true);
  }

  // Brings the bus up to now. Not again from inside: a listener that looks
  // at the registers sees the bus as far as it has got.
  void advance(uint64_t now) {
    if (advancing_) return;
    advancing_ = true;
    step_to(now);
    advancing_ = false;
  }

  void step_to(uint64_t now) {
    while (t_.step != Step::Idle && !stalled_) {
      switch (t_.step) {
        case Step::Address: {
          if (now < t_.done_ns) return;
          if (stretched_now()) break;
          uint64_t t = t_.done_ns;
          if (!acknowledge_address(t, true)) {
            stored(BSC_S) |= BSC_S_ERR;
            stop(t, true);
            break;
          }
          t_.step = Step::Between;
          break;
        }
        case Step::Byte: {
          if (now < t_.done_ns) return;
          if (stretched_now()) break;
          uint64_t t = t_.done_ns;
          if (t_.read) {
            ++t_.moved;
            // The master acknowledges every byte but the last, and refuses
            // the next one of an aborted read.
            emit(t, I2cEvent::Read, t_.byte, true, t_.moved < t_.length && !t_.aborted);
            fifo_.push_back(t_.byte);
          } else {
            bool ack = t_.slave->write(t_.byte);
            emit(t, I2cEvent::Write, t_.byte, false, ack);
            if (!ack) {
              stored(BSC_S) |= BSC_S_ERR;
              stop(t, true);
              break;
            }
            ++t_.moved;
          }
          t_.step = Step::Between;
          break;
        }
        case Step::Between: {
          uint64_t t = t_.done_ns;
          if (t_.aborted) {
            stop(t, true);
            break;
          }
          if (t_.moved == t_.length ||
              (t_.early_stop && static_cast<uint32_t>(t_.early_stop_after) == t_.moved)) {
            stop(t, false);
            break;
          }
          if (t_.read ? fifo_.size() >= BSC_FIFO_DEPTH : fifo_.empty()) {
            // The master holds the clock until the FIFO has room or data.
            stalled_ = true;
            return;
          }
          if (t_.read) {
            t_.byte = t_.slave->read();
          } else {
            t_.byte = fifo_.front();
            fifo_.pop_front();
          }
          t_.step = Step::Byte;
          t_.done_ns = t + BITS_PER_BYTE * bit_ns();
          break;
        }
        case Step::Stopping: {
          if (now < t_.done_ns) return;
          uint64_t t = t_.done_ns;
          t_.step = Step::Idle;
          stored(BSC_S) |= BSC_S_DONE;
          // A start written during the stop condition begins afresh.
          if (pending_.set) {
            Pending next = pending_;
            pending_ = Pending{};
            begin_transfer(t, next.read, next.length, next.address, false);
          }
          break;
        }
        case Step::Stretched: {
          if (now < t_.done_ns) return;
          if (t_.stretch_times_out) {
            if (t_.stretched_step == Step::Address) acknowledge_address(t_.stretch_began, !t_.stretch_nack);
            time_out(t_.done_ns);
            break;
          }
          // The slave let go: the address's or the byte's acknowledge
          // comes now.
          t_.step = t_.stretched_step;
          break;
        }
        case Step::Idle: return;
      }
    }
  }

  uint64_t now_ = 0;  // the time of the access under way
  std::deque<uint8_t> fifo_;
  Transfer t_;
  Pending pending_;
  bool stalled_ = false;
  bool advancing_ = false;
};

BscModel& model() { return *static_cast<BscModel*>(model_of_block(Block::BSC1)); }

std::string hex2(uint8_t value) {
  static const char digits[] = "0123456789ABCDEF";
  return {digits[value >> 4], digits[value & 0xF]};
}

}  // namespace

RegisterBlock* make_bsc1_model() { return new BscModel; }

void i2c_set_divider(uint32_t cdiv) { poke_register(Block::BSC1, BSC_DIV, cdiv); }

void i2c_inject_clock_stretch(int after_bytes, uint64_t scl_cycles, bool nack_too) {
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  BscModel& m = model();
  m.stretch_armed_ = true;
  m.stretch_after_ = after_bytes;
  m.stretch_cycles_ = scl_cycles;
  m.stretch_nack_ = nack_too;
}

void i2c_inject_clock_timeout(int after_bytes, bool nack_too) {
  i2c_inject_clock_stretch(after_bytes, I2C_STRETCH_FOREVER, nack_too);
}

void i2c_inject_early_stop(int after_bytes) {
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  BscModel& m = model();
  m.early_stop_armed_ = true;
  m.early_stop_after_ = after_bytes;
}

std::vector<I2cBusEvent> i2c_bus_log() {
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  return model().log_;
}

void i2c_clear_bus_log() {
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  model().log_.clear();
}

std::string i2c_bus_text(const std::vector<I2cBusEvent>& events) {
  std::string text;
  for (const I2cBusEvent& e : events) {
    if (!text.empty()) text += ' ';
    switch (e.kind) {
      case I2cEvent::Start: text += "S"; break;
      case I2cEvent::RepeatedStart: text += "Sr"; break;
      case I2cEvent::Stop: text += "P"; break;
      case I2cEvent::ClockTimeout: text += "CLKT"; break;
      case I2cEvent::Address:
        text += std::string("@") + hex2(e.value) + (e.read ? "r" : "w");
        if (!e.ack) text += '!';
        break;
      case I2cEvent::Write:
        text += std::string(">") + hex2(e.value);
        if (!e.ack) text += '!';
        break;
      case I2cEvent::Read: text += std::string("<") + hex2(e.value); break;
    }
  }
  return text;
}

int add_i2c_listener(I2cListener listener) {
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  BscModel& m = model();
  int id = m.next_listener_++;
  m.listeners_[id] = std::move(listener);
  return id;
}

void remove_i2c_listener(int id) {
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  model().listeners_.erase(id);
}

}  // namespace hwsim
