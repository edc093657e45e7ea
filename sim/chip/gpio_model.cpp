// The GPIO block as the BCM2835 behaves for the registers the hardware layer
// uses: function select, output set and clear, pin level. Pins can also be
// driven from outside, and devices can listen to level changes.
#include <array>
#include <map>

#include "sim/board/register_block.h"
#include "sim/chip/gpio_registers.h"
#include "sim/sim.h"

namespace hwsim {
namespace {

using namespace reg;

constexpr size_t PIN_TRACE_LIMIT = 1u << 20;
constexpr int BANK_PINS = 32;
constexpr uint32_t ALL = 0xFFFFFFFF;
// The firmware leaves GPIO 14 and 15 with the UART (alternate function 0).
constexpr uint32_t GPFSEL1_RESET = (GPFSEL_ALT0 << 12) | (GPFSEL_ALT0 << 15);

struct Pin {
  bool latch = false;     // the output latch, set by GPSET and cleared by GPCLR
  int driven = -1;        // level driven from outside, -1 when nobody drives it
  int level = 0;          // the level the pin shows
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

class GpioModel : public TableBlock<GpioModel> {
 public:
  using R = Register<GpioModel>;
  GpioModel()
      : TableBlock({
            // offset, name, reset, read-only, write-1-to-clear, write-only, on read, on write
            {GPFSEL0, "GPFSEL0", 0, GPFSEL_RESERVED, 0, 0, nullptr, &GpioModel::functions_set},
            {GPFSEL0 + 4, "GPFSEL1", GPFSEL1_RESET, GPFSEL_RESERVED, 0, 0, nullptr,
             &GpioModel::functions_set},
            {GPFSEL0 + 8, "GPFSEL2", 0, GPFSEL_RESERVED, 0, 0, nullptr, &GpioModel::functions_set},
            {GPFSEL0 + 12, "GPFSEL3", 0, GPFSEL_RESERVED, 0, 0, nullptr, &GpioModel::functions_set},
            {GPFSEL0 + 16, "GPFSEL4", 0, GPFSEL_RESERVED, 0, 0, nullptr, &GpioModel::functions_set},
            {GPFSEL5, "GPFSEL5", 0, GPFSEL_RESERVED, 0, 0, nullptr, &GpioModel::functions_set},
            {GPSET0, "GPSET0", 0, 0, 0, ALL, nullptr, &GpioModel::latches_set},
            {GPSET1, "GPSET1", 0, ~GPIO_BANK1_PINS, 0, GPIO_BANK1_PINS, nullptr,
             &GpioModel::latches_set},
            {GPCLR0, "GPCLR0", 0, 0, 0, ALL, nullptr, &GpioModel::latches_cleared},
            {GPCLR1, "GPCLR1", 0, ~GPIO_BANK1_PINS, 0, GPIO_BANK1_PINS, nullptr,
             &GpioModel::latches_cleared},
            {GPLEV0, "GPLEV0", 0, ALL, 0, 0, &GpioModel::levels, nullptr},
            {GPLEV1, "GPLEV1", 0, ALL, 0, 0, &GpioModel::levels, nullptr},
            // Edge and level detection is not modelled: the registers hold
            // what is written, and no event is ever detected.
            {GPEDS0, "GPEDS0", 0, 0, ALL, 0, nullptr, nullptr},
            {GPEDS1, "GPEDS1", 0, ~GPIO_BANK1_PINS, GPIO_BANK1_PINS, 0, nullptr, nullptr},
            {GPREN0, "GPREN0", 0, 0, 0, 0, nullptr, nullptr},
            {GPREN1, "GPREN1", 0, ~GPIO_BANK1_PINS, 0, 0, nullptr, nullptr},
            {GPFEN0, "GPFEN0", 0, 0, 0, 0, nullptr, nullptr},
            {GPFEN1, "GPFEN1", 0, ~GPIO_BANK1_PINS, 0, 0, nullptr, nullptr},
            {GPHEN0, "GPHEN0", 0, 0, 0, 0, nullptr, nullptr},
            {GPHEN1, "GPHEN1", 0, ~GPIO_BANK1_PINS, 0, 0, nullptr, nullptr},
            {GPLEN0, "GPLEN0", 0, 0, 0, 0, nullptr, nullptr},
            {GPLEN1, "GPLEN1", 0, ~GPIO_BANK1_PINS, 0, 0, nullptr, nullptr},
            {GPAREN0, "GPAREN0", 0, 0, 0, 0, nullptr, nullptr},
            {GPAREN1, "GPAREN1", 0, ~GPIO_BANK1_PINS, 0, 0, nullptr, nullptr},
            {GPAFEN0, "GPAFEN0", 0, 0, 0, 0, nullptr, nullptr},
            {GPAFEN1, "GPAFEN1", 0, ~GPIO_BANK1_PINS, 0, 0, nullptr, nullptr},
            // Pulls are not modelled either: an undriven input reads 0.
            {GPPUD, "GPPUD", 0, ~GPPUD_PUD, 0, 0, nullptr, nullptr},
            {GPPUDCLK0, "GPPUDCLK0", 0, 0, 0, 0, nullptr, nullptr},
            {GPPUDCLK1, "GPPUDCLK1", 0, ~GPIO_BANK1_PINS, 0, 0, nullptr, nullptr},
        }) {
    reset();
  }

  uint32_t function_of(int pin) const {
    uint32_t fsel = stored(GPFSEL0 + 4 * (pin / GPFSEL_PINS));
    return (fsel >> (GPFSEL_BITS * (pin % GPFSEL_PINS))) & GPFSEL_FIELD;
  }

  void update(int pin) {
    Pin& p = pins().pins[pin];
    int level;
    if (function_of(pin) == GPFSEL_OUTPUT) {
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

 protected:
  void reset_state() override {
    for (Pin& pin : pins().pins) pin.latch = false;
    update_all();
  }

 private:
  static int first_pin(uint32_t offset, uint32_t bank0) { return offset == bank0 ? 0 : BANK_PINS; }

  // Hooks of the table.
  void functions_set(uint32_t, uint32_t, uint32_t, Via) { update_all(); }
  // The set and clear registers act on the bus only; they read as zero.
  void latches_set(uint32_t offset, uint32_t bits, uint32_t, Via via) {
    if (via == Via::Bus) set_latches(first_pin(offset, GPSET0), bits, true);
  }
  void latches_cleared(uint32_t offset, uint32_t bits, uint32_t, Via via) {
    if (via == Via::Bus) set_latches(first_pin(offset, GPCLR0), bits, false);
  }
  uint32_t levels(uint32_t offset, uint32_t, Via) {
    int first = first_pin(offset, GPLEV0);
    uint32_t bits = 0;
    for (int n = 0; n < BANK_PINS && first + n < GPIO_PINS; ++n) {
      if (pins().pins[first + n].level) bits |= 1u << n;
    }
    return bits;
  }

  void set_latches(int first, uint32_t bits, bool high) {
    for (int n = 0; n < BANK_PINS && first + n < GPIO_PINS; ++n) {
      if (bits & (1u << n)) {
        pins().pins[first + n].latch = high;
        update(first + n);
      }
    }
  }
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
