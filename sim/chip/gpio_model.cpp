// The GPIO block as the BCM2835 behaves for the registers the hardware layer
// uses: function select, output set and clear, pin level. Pins can also be
// driven from outside, and devices can listen to level changes.
#include <array>
#include <map>

#include "sim/board/recordings.h"
#include "sim/board/register_block.h"
#include "sim/sim.h"

namespace hwsim {
namespace {

constexpr uint32_t GPFSEL0 = 0x00;  // GPFSEL0..5 at 0x00..0x14
constexpr uint32_t GPFSEL5 = 0x14;
constexpr uint32_t GPSET0 = 0x1C;
constexpr uint32_t GPSET1 = 0x20;
constexpr uint32_t GPCLR0 = 0x28;
constexpr uint32_t GPCLR1 = 0x2C;
constexpr uint32_t GPLEV0 = 0x34;
constexpr uint32_t GPLEV1 = 0x38;

constexpr uint32_t FSEL_OUTPUT = 1;
constexpr uint32_t FSEL_ALT0 = 4;
constexpr size_t PIN_TRACE_LIMIT = 1u << 20;

struct Pin {
  bool latch = false;     // the output latch, set by GPSET and cleared by GPCLR
  int driven = -1;        // level driven from outside, -1 when nobody drives it
  int level = 0;          // the level the pin shows
  int function = 0;       // as last reported to the waveform file
};

struct PinState {
  std::array<Pin, GPIO_PINS> pins{};
  std::vector<PinChange> trace;
  std::map<int, PinListener> listeners;
  int next_listener = 1;
};

PinState& pins() {
  static auto* state = new PinState;
  return *state;
}

class GpioModel : public RegisterBlock {
 public:
  GpioModel() { reset(); }

  uint32_t read(uint32_t offset) override { return peek(offset); }

  void write(uint32_t offset, uint32_t value) override {
    if (offset <= GPFSEL5 && offset % 4 == 0) {
      fsel_[offset / 4] = value & 0x3FFFFFFF;  // bits 30-31 are reserved
      update_all();
    } else if (offset == GPSET0 || offset == GPSET1) {
      set_latches(offset == GPSET0 ? 0 : 32, value, true);
    } else if (offset == GPCLR0 || offset == GPCLR1) {
      set_latches(offset == GPCLR0 ? 0 : 32, value, false);
    }
    // The level registers are read-only; other registers are not modelled.
  }

  uint32_t peek(uint32_t offset) override {
    if (offset <= GPFSEL5 && offset % 4 == 0) return fsel_[offset / 4];
    if (offset == GPLEV0 || offset == GPLEV1) {
      int first = offset == GPLEV0 ? 0 : 32;
      uint32_t bits = 0;
      for (int n = 0; n < 32 && first + n < GPIO_PINS; ++n) {
        if (pins().pins[first + n].level) bits |= 1u << n;
      }
      return bits;
    }
    return 0;  // set and clear registers read as zero
  }

  void poke(uint32_t offset, uint32_t value) override {
    if (offset <= GPFSEL5 && offset % 4 == 0) {
      fsel_[offset / 4] = value;
      update_all();
    }
  }

  void reset() override {
    fsel_.fill(0);
    // The firmware leaves GPIO 14 and 15 with the UART (alternate function 0).
    fsel_[1] = (FSEL_ALT0 << 12) | (FSEL_ALT0 << 15);
    for (Pin& pin : pins().pins) pin.latch = false;
    update_all();
  }

  uint32_t function_of(int pin) const { return (fsel_[pin / 10] >> (3 * (pin % 10))) & 7; }

  void update(int pin) {
    Pin& p = pins().pins[pin];
    int function = static_cast<int>(function_of(pin));
    if (function != p.function) {
      p.function = function;
      if (vcd::recording) vcd::pin_function(pin, function);
    }
    int level;
    if (function_of(pin) == FSEL_OUTPUT) {
      level = p.latch ? 1 : 0;
    } else {
      level = p.driven < 0 ? 0 : p.driven;
    }
    if (level != p.level) {
      p.level = level;
      notify_pin_change(pin, level);
    }
  }

  void update_all() {
    for (int n = 0; n < GPIO_PINS; ++n) update(n);
  }

 private:
  void set_latches(int first, uint32_t bits, bool high) {
    for (int n = 0; n < 32 && first + n < GPIO_PINS; ++n) {
      if (bits & (1u << n)) {
        pins().pins[first + n].latch = high;
        update(first + n);
      }
    }
  }

  std::array<uint32_t, 6> fsel_{};
};

GpioModel& model() { return *static_cast<GpioModel*>(model_of_block(Block::GPIO)); }

bool valid(int pin) { return pin >= 0 && pin < GPIO_PINS; }

}  // namespace

RegisterBlock* make_gpio_model() { return new GpioModel; }

void notify_pin_change(int pin, int level) {
  PinState& s = pins();
  PinChange change{now_ns(), pin, level};
  if (s.trace.size() < PIN_TRACE_LIMIT) s.trace.push_back(change);
  for (auto& [id, listener] : s.listeners) listener(pin, level, change.t_ns);
}

void drive_pin(int pin, int level) {
  if (!valid(pin)) return;
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  pins().pins[pin].driven = level ? 1 : 0;
  model().update(pin);
}

void release_pin(int pin) {
  if (!valid(pin)) return;
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  pins().pins[pin].driven = -1;
  model().update(pin);
}

int pin_level(int pin) {
  if (!valid(pin)) return 0;
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  model();
  return pins().pins[pin].level;
}

int pin_function(int pin) {
  if (!valid(pin)) return 0;
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  return static_cast<int>(model().function_of(pin));
}

std::vector<PinChange> pin_trace(int pin) {
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  std::vector<PinChange> out;
  for (const PinChange& c : pins().trace) {
    if (pin < 0 || c.pin == pin) out.push_back(c);
  }
  return out;
}

void clear_pin_trace() {
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  pins().trace.clear();
}

int add_pin_listener(PinListener listener) {
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  int id = pins().next_listener++;
  pins().listeners[id] = std::move(listener);
  return id;
}

void remove_pin_listener(int id) {
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  pins().listeners.erase(id);
}

}  // namespace hwsim
