// The GPIO block as the BCM2835 (or, on a Pi 4 board, the BCM2711) behaves:
// function select, output set and clear, pin level, the pulls and the event
// detection. A pin's level is what drives it: its output, else a device or a
// test that drives it from outside, else its pull. The board adds its own
// resistors (the I2C pull-ups on GPIO 2 and 3), and GPIO 2 and 3 are an
// open-drain bus: low while anyone pulls them low.
#include <array>
#include <map>

#include "sim/board/recordings.h"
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

enum class Pull { None, Down, Up };

// The board's 1.8 kOhm pull-ups hold the I2C lines (SDA1, SCL1) high; they
// are stronger than any pull of the chip.
constexpr bool i2c_bus_pin(int pin) { return pin == 2 || pin == 3; }
// The module's power-key input holds GPIO 4 low against the chip's pull-up,
// so the module sees no press before the driver drives the pin.
constexpr bool held_low_by_board(int pin) { return pin == MODEM_POWER_KEY_PIN; }

struct Pin {
  bool latch = false;     // the output latch, set by GPSET and cleared by GPCLR
  int driven = -1;        // level driven from outside, -1 when nobody drives it
  int level = 0;          // the level the pin shows
  int function = 0;       // as last reported to the waveform file
  Pull pull = Pull::None;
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

constexpr uint32_t PUP_PDN_RESET[] = {PUP_PDN_CNTRL_REG0_RESET, PUP_PDN_CNTRL_REG1_RESET,
                                      PUP_PDN_CNTRL_REG2_RESET, PUP_PDN_CNTRL_REG3_RESET};

Pull pull_of_code_2711(uint32_t code) {
  switch (code) {
    case PUP_PDN_UP: return Pull::Up;
    case PUP_PDN_DOWN: return Pull::Down;
    default: return Pull::None;
  }
}

// The pull each pin has from reset (the BCM2711's reset values; the
// BCM2835/7's table of pulls at reset is the same for GPIO 0-53).
Pull reset_pull(int pin) {
  uint32_t reg = PUP_PDN_RESET[pin / PUP_PDN_PINS];
  return pull_of_code_2711((reg >> (PUP_PDN_BITS * (pin % PUP_PDN_PINS))) & PUP_PDN_FIELD);
}

bool pi4() { return soc() == Soc::BCM2711; }

using GpioRegister = Register<class GpioModel>;

class GpioModel : public TableBlock<GpioModel> {
 public:
  GpioModel() : TableBlock(registers()) { reset(); }

  uint32_t function_of(int pin) const {
    uint32_t fsel = stored(GPFSEL0 + sizeof(uint32_t) * (pin / GPFSEL_PINS));
    return (fsel >> (GPFSEL_BITS * (pin % GPFSEL_PINS))) & GPFSEL_FIELD;
  }

  int level_of(int pin) const {
    const Pin& p = pins().pins[pin];
    bool output = function_of(pin) == GPFSEL_OUTPUT;
    if (i2c_bus_pin(pin)) return (output && !p.latch) || p.driven == 0 ? 0 : 1;
    if (output) return p.latch ? 1 : 0;
    if (p.driven >= 0) return p.driven;
    if (held_low_by_board(pin)) return 0;
    // A floating input (no pull) reads 0 here; on the chip it is undefined.
    return p.pull == Pull::Up ? 1 : 0;
  }

  void update(int pin) {
    Pin& p = pins().pins[pin];
    int function = static_cast<int>(function_of(pin));
    if (function != p.function) {
      p.function = function;
      if (vcd::recording) vcd::pin_function(pin, function);
    }
    int level = level_of(pin);
    if (level != p.level) {
      p.level = level;
      detect_edge(pin, level);
      notify_pin_change(pin, level);
    }
    detect_levels();
  }

  void update_all() {
    for (int n = 0; n < GPIO_PINS; ++n) update(n);
  }

 protected:
  void reset_state() override {
    for (int n = 0; n < GPIO_PINS; ++n) {
      pins().pins[n].latch = false;
      pins().pins[n].pull = reset_pull(n);
    }
    update_all();
  }

  // A level detection latches again while the level lasts, also right after
  // its bit was cleared.
  void catch_up() override { detect_levels(); }
  void settle() override { detect_levels(); }

 private:
  static std::vector<GpioRegister> registers() {
    const uint32_t fsel5_reserved = ~(pi4() ? GPFSEL5_BCM2711_PINS : GPFSEL5_BCM2835_PINS);
    std::vector<GpioRegister> table = {
        // offset, name, reset, read-only, write-1-to-clear, write-only, on read, on write
        {GPFSEL0, "GPFSEL0", 0, GPFSEL_RESERVED, 0, 0, nullptr, &GpioModel::functions_set},
        {GPFSEL1, "GPFSEL1", GPFSEL1_RESET, GPFSEL_RESERVED, 0, 0, nullptr,
         &GpioModel::functions_set},
        {GPFSEL2, "GPFSEL2", 0, GPFSEL_RESERVED, 0, 0, nullptr, &GpioModel::functions_set},
        {GPFSEL3, "GPFSEL3", 0, GPFSEL_RESERVED, 0, 0, nullptr, &GpioModel::functions_set},
        {GPFSEL4, "GPFSEL4", 0, GPFSEL_RESERVED, 0, 0, nullptr, &GpioModel::functions_set},
        {GPFSEL5, "GPFSEL5", 0, fsel5_reserved, 0, 0, nullptr, &GpioModel::functions_set},
        {GPSET0, "GPSET0", 0, 0, 0, ALL, nullptr, &GpioModel::latches_set},
        {GPSET1, "GPSET1", 0, ~GPIO_BANK1_PINS, 0, GPIO_BANK1_PINS, nullptr,
         &GpioModel::latches_set},
        {GPCLR0, "GPCLR0", 0, 0, 0, ALL, nullptr, &GpioModel::latches_cleared},
        {GPCLR1, "GPCLR1", 0, ~GPIO_BANK1_PINS, 0, GPIO_BANK1_PINS, nullptr,
         &GpioModel::latches_cleared},
        {GPLEV0, "GPLEV0", 0, ALL, 0, 0, &GpioModel::levels, nullptr},
        {GPLEV1, "GPLEV1", 0, ALL, 0, 0, &GpioModel::levels, nullptr},
        // Set by the detections below; a 1 written clears a bit.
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
    };
    if (pi4()) {
      const uint32_t cntrl[] = {GPIO_PUP_PDN_CNTRL_REG0, GPIO_PUP_PDN_CNTRL_REG1,
                                GPIO_PUP_PDN_CNTRL_REG2, GPIO_PUP_PDN_CNTRL_REG3};
      const char* names[] = {"GPIO_PUP_PDN_CNTRL_REG0", "GPIO_PUP_PDN_CNTRL_REG1",
                             "GPIO_PUP_PDN_CNTRL_REG2", "GPIO_PUP_PDN_CNTRL_REG3"};
      for (size_t i = 0; i < std::size(cntrl); ++i) {
        table.push_back({cntrl[i], names[i], PUP_PDN_RESET[i], 0, 0, 0, nullptr,
                         &GpioModel::pulls_selected});
      }
    } else {
      table.push_back({GPPUD, "GPPUD", 0, ~GPPUD_PUD, 0, 0, nullptr, nullptr});
      table.push_back({GPPUDCLK0, "GPPUDCLK0", 0, 0, 0, 0, nullptr, &GpioModel::pulls_clocked});
      table.push_back({GPPUDCLK1, "GPPUDCLK1", 0, ~GPIO_BANK1_PINS, 0, 0, nullptr,
                       &GpioModel::pulls_clocked});
    }
    return table;
  }

  static int first_pin(uint32_t offset, uint32_t bank0) { return offset == bank0 ? 0 : BANK_PINS; }
  static uint32_t bank_offset(uint32_t bank0, int pin) {
    return bank0 + static_cast<uint32_t>(sizeof(uint32_t)) * static_cast<uint32_t>(pin / BANK_PINS);
  }
  static uint32_t bank_bit(int pin) { return 1u << (pin % BANK_PINS); }

  bool enabled(uint32_t bank0, int pin) const { return (stored(bank_offset(bank0, pin)) & bank_bit(pin)) != 0; }

  void detect_edge(int pin, int level) {
    bool rising = level != 0;
    if (rising ? enabled(GPREN0, pin) || enabled(GPAREN0, pin)
               : enabled(GPFEN0, pin) || enabled(GPAFEN0, pin)) {
      stored(bank_offset(GPEDS0, pin)) |= bank_bit(pin);
    }
  }

  void detect_levels() {
    for (int bank = 0; bank * BANK_PINS < GPIO_PINS; ++bank) {
      uint32_t offset = static_cast<uint32_t>(sizeof(uint32_t) * bank);
      uint32_t high = stored(GPHEN0 + offset);
      uint32_t low = stored(GPLEN0 + offset);
      if (!high && !low) continue;
      uint32_t levels = level_bits(bank * BANK_PINS);
      stored(GPEDS0 + offset) |= (high & levels) | (low & ~levels & (bank ? GPIO_BANK1_PINS : ALL));
    }
  }

  uint32_t level_bits(int first) const {
    uint32_t bits = 0;
    for (int n = 0; n < BANK_PINS && first + n < GPIO_PINS; ++n) {
      if (pins().pins[first + n].level) bits |= 1u << n;
    }
    return bits;
  }

  // Hooks of the table.
  void functions_set(uint32_t, uint32_t, uint32_t, Via) { update_all(); }
  // The set and clear registers act on the bus only; they read as zero.
  void latches_set(uint32_t offset, uint32_t bits, uint32_t, Via via) {
    if (via == Via::Bus) set_latches(first_pin(offset, GPSET0), bits, true);
  }
  void latches_cleared(uint32_t offset, uint32_t bits, uint32_t, Via via) {
    if (via == Via::Bus) set_latches(first_pin(offset, GPCLR0), bits, false);
  }
  uint32_t levels(uint32_t offset, uint32_t, Via) { return level_bits(first_pin(offset, GPLEV0)); }

  // BCM2835/7: the pins clocked take the control in GPPUD (the datasheet's
  // wait of 150 cycles around the clock is not needed here).
  void pulls_clocked(uint32_t offset, uint32_t bits, uint32_t, Via via) {
    if (via != Via::Bus) return;
    Pull pull;
    switch (stored(GPPUD) & GPPUD_PUD) {
      case GPPUD_OFF: pull = Pull::None; break;
      case GPPUD_DOWN: pull = Pull::Down; break;
      case GPPUD_UP: pull = Pull::Up; break;
      default: return;  // reserved: no change
    }
    int first = first_pin(offset, GPPUDCLK0);
    for (int n = 0; n < BANK_PINS && first + n < GPIO_PINS; ++n) {
      if (bits & (1u << n)) {
        pins().pins[first + n].pull = pull;
        update(first + n);
      }
    }
  }

  // BCM2711: each register holds the pulls of 16 pins.
  void pulls_selected(uint32_t offset, uint32_t value, uint32_t, Via) {
    int first = static_cast<int>((offset - GPIO_PUP_PDN_CNTRL_REG0) / sizeof(uint32_t) * PUP_PDN_PINS);
    for (unsigned n = 0; n < PUP_PDN_PINS && first + static_cast<int>(n) < GPIO_PINS; ++n) {
      int pin = first + static_cast<int>(n);
      pins().pins[pin].pull = pull_of_code_2711((value >> (PUP_PDN_BITS * n)) & PUP_PDN_FIELD);
      update(pin);
    }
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
