// GPIO pins on the simulated board, on both ways down: the supported-pin
// tables, the exact register accesses of each pin function (on the kernel
// path those of the kernel's pin driver for the line requests, which the
// trace records too), and the bit orders of shiftOut and shiftIn as the pins
// see them.
#include <gtest/gtest.h>
#include <linux/gpio.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "hw/hw.h"
#include "sim/sim.h"
#include "tests/support/hw_paths.h"

namespace {

using Clock = std::chrono::steady_clock;

// The pause of digitalWrite spins on the time of day, which counts whole
// microseconds: back to back, n pauses last at least n us less one.
constexpr double CLOCK_GRAIN_S = 1e-6;

// GPIO registers as the chip places them (byte offsets).
constexpr uint32_t GPFSEL0 = 0x00;
constexpr uint32_t GPSET0 = 0x1C;
constexpr uint32_t GPCLR0 = 0x28;
constexpr uint32_t GPLEV0 = 0x34;

// Every field of a function select register at 7: the fields a cycle clears
// or sets show in the values written.
constexpr uint32_t ALL_FIELDS = 0x3FFFFFFF;

const std::vector<int> WRITABLE_PINS = {4, 6, 8, 9, 10, 11, 14, 17, 18, 21, 22, 23, 24, 25, 27};

bool writable(int pin) {
  return std::find(WRITABLE_PINS.begin(), WRITABLE_PINS.end(), pin) != WRITABLE_PINS.end();
}
bool readable(int pin) { return writable(pin) && pin != 14; }

// Pin numbers to try: every GPIO of the chip and a few beyond.
std::vector<int> allPinNumbers() {
  std::vector<int> pins = {-1, 60, 64, 100};
  for (int n = 0; n < hwsim::GPIO_PINS; ++n) pins.push_back(n);
  return pins;
}

uint32_t fselOffset(int pin) { return GPFSEL0 + 4 * static_cast<uint32_t>(pin / 10); }
uint32_t fieldShift(int pin) { return 3 * static_cast<uint32_t>(pin % 10); }

struct Want {
  uint32_t offset;
  bool write;
  uint32_t value;
};

std::string describe(const std::vector<hwsim::Access>& t) {
  std::string out;
  char line[64];
  for (const hwsim::Access& a : t) {
    snprintf(line, sizeof line, "%s 0x%02x %s 0x%08x\n", hwsim::block_name(a.block), a.offset,
             a.write ? "W" : "R", a.value);
    out += line;
  }
  return out;
}

class Pins : public ::testing::Test {
 protected:
  void SetUp() override { hwsim::reset(); }
  void TearDown() override {
    for (int id : listeners_) hwsim::remove_pin_listener(id);
    for (int n = 0; n < hwsim::GPIO_PINS; ++n) hwsim::release_pin(n);
    hwsim::reset();
  }

  // The GPIO accesses that action makes.
  static std::vector<hwsim::Access> accessesOf(const std::function<void()>& action) {
    hwsim::trace_start();
    action();
    std::vector<hwsim::Access> gpioOnly;
    for (const hwsim::Access& a : hwsim::trace_stop()) {
      if (a.block == hwsim::Block::GPIO) gpioOnly.push_back(a);
    }
    return gpioOnly;
  }

  static void expectAccesses(const std::vector<hwsim::Access>& got, const std::vector<Want>& want) {
    ASSERT_EQ(got.size(), want.size()) << describe(got);
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "access " << i << " of\n" << describe(got));
      EXPECT_EQ(got[i].offset, want[i].offset);
      EXPECT_EQ(got[i].write, want[i].write);
      EXPECT_EQ(got[i].value, want[i].value);
    }
  }

  void listen(hwsim::PinListener listener) {
    listeners_.push_back(hwsim::add_pin_listener(std::move(listener)));
  }

 private:
  std::vector<int> listeners_;
};

// ---- pinMode, ch_gpio_fsel -------------------------------------------------

TEST_F(Pins, PinModeCyclesOnTablePinsOnly) {
  const Pinmode modes[] = {OUTPUT, INPUT, static_cast<Pinmode>(2), static_cast<Pinmode>(-1)};
  for (int pin : allPinNumbers()) {
    for (Pinmode mode : modes) {
      SCOPED_TRACE(testing::Message() << "pinMode(" << pin << ", " << mode << ")");
      for (uint32_t reg = 0; reg < 6; ++reg) hwsim::poke_register(hwsim::Block::GPIO, 4 * reg, ALL_FIELDS);
      std::vector<hwsim::Access> got = accessesOf([&] { pinMode(pin, mode); });
      if (!writable(pin) || (mode != OUTPUT && mode != INPUT)) {
        EXPECT_TRUE(got.empty()) << describe(got);
        continue;
      }
      uint32_t off = fselOffset(pin);
      uint32_t cleared = ALL_FIELDS & ~(7u << fieldShift(pin));
      if (hwKernelPath()) {
        // The kernel's driver sets the field in one read-modify-write.
        const uint32_t code = mode == OUTPUT ? GPIO_FSEL_OUTPUT : GPIO_FSEL_INPUT;
        EXPECT_EQ(hwsim::peek_register(hwsim::Block::GPIO, off), cleared | (code << fieldShift(pin)));
        EXPECT_EQ(hwsim::pin_function(pin), code);
        continue;
      }
      if (mode == OUTPUT) {
        // Two read-modify-write cycles: clear the field, then set code 001.
        uint32_t output = cleared | (1u << fieldShift(pin));
        expectAccesses(got, {{off, false, ALL_FIELDS},
                             {off, true, cleared},
                             {off, false, cleared},
                             {off, true, output}});
        EXPECT_EQ(hwsim::peek_register(hwsim::Block::GPIO, off), output);
        EXPECT_EQ(hwsim::pin_function(pin), GPIO_FSEL_OUTPUT);
      } else {
        expectAccesses(got, {{off, false, ALL_FIELDS}, {off, true, cleared}});
        EXPECT_EQ(hwsim::peek_register(hwsim::Block::GPIO, off), cleared);
        EXPECT_EQ(hwsim::pin_function(pin), GPIO_FSEL_INPUT);
      }
    }
  }
}

TEST_F(Pins, FunctionSelectSetsAnyPinsFieldThroughSetBits) {
  struct {
    uint8_t pin, mode;
    uint32_t before, after;
  } cases[] = {
      {2, GPIO_FSEL_ALT0, 0x00000000, 0x00000100},   // I2C data to BSC1
      {3, GPIO_FSEL_ALT0, 0x00000100, 0x00000900},
      {10, GPIO_FSEL_INPUT, ALL_FIELDS, 0x3FFFFFF8},  // back from SPI0
      {7, GPIO_FSEL_ALT0, ALL_FIELDS, 0x3F9FFFFF},
      {29, GPIO_FSEL_OUTPUT, 0x00000000, 0x08000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "ch_gpio_fsel(" << int{c.pin} << ", " << int{c.mode} << ")");
    uint32_t off = fselOffset(c.pin);
    hwsim::poke_register(hwsim::Block::GPIO, off, c.before);
    std::vector<hwsim::Access> got = accessesOf([&] { ch_gpio_fsel(c.pin, c.mode); });
    if (hwKernelPath()) {
      // Nothing is mapped: the kernel's drivers set the functions they need.
      EXPECT_TRUE(got.empty()) << describe(got);
      continue;
    }
    expectAccesses(got, {{off, false, c.before},
                         {off, false, c.before},
                         {off, true, c.after},
                         {off, true, c.after}});
    EXPECT_EQ(hwsim::pin_function(c.pin), c.mode);
  }
}

// ---- digitalWrite, digitalRead ---------------------------------------------

TEST_F(Pins, DigitalWriteSetsOrClearsTheOnePinBit) {
  // The kernel path writes to outputs only: an input's line takes no value.
  if (hwKernelPath()) {
    for (int pin : WRITABLE_PINS) pinMode(pin, OUTPUT);
  }
  for (int pin : allPinNumbers()) {
    for (int value : {HIGH, LOW, 2, -1}) {
      SCOPED_TRACE(testing::Message() << "digitalWrite(" << pin << ", " << value << ")");
      std::vector<hwsim::Access> got = accessesOf([&] { digitalWrite(pin, value); });
      if (!writable(pin) || (value != HIGH && value != LOW)) {
        EXPECT_TRUE(got.empty()) << describe(got);
      } else {
        expectAccesses(got, {{value == HIGH ? GPSET0 : GPCLR0, true, 1u << pin}});
      }
    }
  }
}

TEST_F(Pins, DigitalWriteDrivesAnOutputAndNoOtherPin) {
  for (int pin : WRITABLE_PINS) pinMode(pin, OUTPUT);
  for (int pin : WRITABLE_PINS) {
    SCOPED_TRACE(pin);
    digitalWrite(pin, HIGH);
    EXPECT_EQ(hwsim::pin_level(pin), HIGH);
    for (int other : WRITABLE_PINS) {
      if (other != pin) {
        EXPECT_EQ(hwsim::pin_level(other), LOW) << other;
      }
    }
    digitalWrite(pin, LOW);
    EXPECT_EQ(hwsim::pin_level(pin), LOW);
  }
}

TEST_F(Pins, EveryDigitalWritePausesEvenWhenItChangesNothing) {
  constexpr int CALLS = 2000;
  pinMode(17, OUTPUT);
  struct {
    int pin, value;
  } cases[] = {{17, HIGH}, {17, 2}, {5, HIGH}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "digitalWrite(" << c.pin << ", " << c.value << ")");
    auto start = Clock::now();
    for (int i = 0; i < CALLS; ++i) digitalWrite(c.pin, c.value);
    EXPECT_GE(std::chrono::duration<double>(Clock::now() - start).count(),
              CALLS * 1e-6 - CLOCK_GRAIN_S);
  }
}

TEST_F(Pins, DigitalReadReadsTheLevelOnceOnItsPins) {
  for (int level : {HIGH, LOW}) {
    for (int n = 0; n < hwsim::GPIO_PINS; ++n) hwsim::drive_pin(n, level);
    for (int pin : allPinNumbers()) {
      SCOPED_TRACE(testing::Message() << "digitalRead(" << pin << ") driven " << level);
      int read = -1;
      std::vector<hwsim::Access> got = accessesOf([&] { read = digitalRead(pin); });
      if (!readable(pin)) {
        EXPECT_TRUE(got.empty()) << describe(got);
        continue;
      }
      ASSERT_EQ(got.size(), 1u) << describe(got);
      EXPECT_EQ(got[0].offset, GPLEV0);
      EXPECT_FALSE(got[0].write);
      EXPECT_EQ(read, level);
    }
  }
}

TEST_F(Pins, DigitalReadSeesOnlyItsOwnBit) {
  hwsim::drive_pin(27, HIGH);
  EXPECT_EQ(digitalRead(27), HIGH);
  EXPECT_EQ(digitalRead(25), LOW);
  hwsim::release_pin(27);
  hwsim::drive_pin(25, HIGH);
  EXPECT_EQ(digitalRead(27), LOW);
  EXPECT_EQ(digitalRead(25), HIGH);
}

// ---- shiftOut, shiftIn -----------------------------------------------------

constexpr int DATA = 17;
constexpr int CLOCK = 27;

struct ShiftCase {
  bcm2835SPIBitOrder order;
  uint8_t value;
  std::vector<int> levels;  // data levels at the clock pulses, in time order
};

const ShiftCase SHIFT_CASES[] = {
    {MSBFIRST, 0xC4, {1, 1, 0, 0, 0, 1, 0, 0}},
    {LSBFIRST, 0xC4, {0, 0, 1, 0, 0, 0, 1, 1}},
    {MSBFIRST, 0x80, {1, 0, 0, 0, 0, 0, 0, 0}},
    {LSBFIRST, 0x80, {0, 0, 0, 0, 0, 0, 0, 1}},
    // Anything but MSBFIRST is least significant bit first.
    {static_cast<bcm2835SPIBitOrder>(2), 0xC4, {0, 0, 1, 0, 0, 0, 1, 1}},
};

TEST_F(Pins, ShiftOutPutsEachBitBeforeItsClockPulse) {
  pinMode(DATA, OUTPUT);
  pinMode(CLOCK, OUTPUT);
  for (const ShiftCase& c : SHIFT_CASES) {
    SCOPED_TRACE(testing::Message() << "order " << c.order << " value 0x" << std::hex << int{c.value});
    digitalWrite(DATA, LOW);
    hwsim::clear_pin_trace();
    std::vector<hwsim::Access> got = accessesOf([&] { shiftOut(DATA, CLOCK, c.order, c.value); });
    EXPECT_EQ(got.size(), 24u) << "three writes a bit";

    // Replay the pin trace: the data level at each rising clock edge, and
    // no data change while the clock is high.
    int data = LOW, clock = LOW;
    std::vector<int> sampled;
    int fallingEdges = 0;
    for (const hwsim::PinChange& p : hwsim::pin_trace()) {
      if (p.pin == DATA) {
        EXPECT_EQ(clock, LOW) << "data changed while the clock was high";
        data = p.level;
      } else if (p.pin == CLOCK) {
        if (p.level == HIGH) sampled.push_back(data);
        if (p.level == LOW) ++fallingEdges;
        clock = p.level;
      }
    }
    EXPECT_EQ(sampled, c.levels);
    EXPECT_EQ(fallingEdges, 8);
    EXPECT_EQ(clock, LOW);
  }
}

TEST_F(Pins, ShiftInSamplesWhileTheClockIsHigh) {
  constexpr int IN = 22;
  pinMode(IN, INPUT);
  pinMode(CLOCK, OUTPUT);
  struct {
    bcm2835SPIBitOrder order;
    std::vector<int> levels;  // what the device presents at each rising edge
    uint8_t result;
  } cases[] = {
      {MSBFIRST, {1, 0, 1, 1, 0, 0, 0, 0}, 0xB0},
      {LSBFIRST, {1, 0, 1, 1, 0, 0, 0, 0}, 0x0D},
      {static_cast<bcm2835SPIBitOrder>(7), {1, 0, 1, 1, 0, 0, 0, 0}, 0x0D},
      {MSBFIRST, {1, 1, 1, 1, 1, 1, 1, 1}, 0xFF},
      {LSBFIRST, {1, 1, 1, 1, 1, 1, 1, 1}, 0xFF},
      {MSBFIRST, {0, 0, 0, 0, 0, 0, 0, 0}, 0x00},
      {LSBFIRST, {0, 0, 0, 0, 0, 0, 0, 0}, 0x00},
  };
  // A device that puts its next bit on the data line at each rising edge.
  std::vector<int> presenting;
  size_t next = 0;
  listen([&](int pin, int level, uint64_t) {
    if (pin == CLOCK && level == HIGH && next < presenting.size()) {
      hwsim::drive_pin(IN, presenting[next++]);
    }
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "order " << c.order << " result 0x" << std::hex << int{c.result});
    presenting = c.levels;
    next = 0;
    hwsim::drive_pin(IN, LOW);
    uint8_t result = 0;
    std::vector<hwsim::Access> got = accessesOf([&] { result = shiftIn(IN, CLOCK, c.order); });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(next, 8u);
    // Per bit: clock high, read the levels (the clock's high among them),
    // clock low.
    // The pins nobody drives read their pulls: GPIO 0-8 are pulled up from
    // reset, but GPIO 4, which the module's power key holds low.
    constexpr uint32_t IDLE_HIGH = 0x1FF & ~(1u << hwsim::MODEM_POWER_KEY_PIN);
    std::vector<Want> want;
    for (int level : c.levels) {
      want.push_back({GPSET0, true, 1u << CLOCK});
      want.push_back({GPLEV0, false, IDLE_HIGH | (1u << CLOCK) | (level ? 1u << IN : 0u)});
      want.push_back({GPCLR0, true, 1u << CLOCK});
    }
    expectAccesses(got, want);
  }
}

// ---- digitalWriteSoft ------------------------------------------------------

TEST_F(Pins, SoftWriteRampsToTheTargetIn7169Writes) {
  constexpr int PIN = 4;
  constexpr uint32_t BIT = 1u << PIN;
  constexpr size_t WRITES = 7 * 32 * 32 + 1;
  // Target writes: p of the 32 in period p, summed over 32 periods, seven
  // times, plus the last one.
  constexpr size_t TARGET_WRITES = 7 * (32 * 33 / 2) + 1;
  pinMode(PIN, OUTPUT);
  struct {
    int value;
    int finalLevel;
  } cases[] = {{HIGH, HIGH}, {5, LOW}, {LOW, LOW}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "digitalWriteSoft(" << PIN << ", " << c.value << ")");
    uint32_t target = c.finalLevel == HIGH ? GPSET0 : GPCLR0;
    uint32_t other = c.finalLevel == HIGH ? GPCLR0 : GPSET0;
    digitalWrite(PIN, c.finalLevel == HIGH ? LOW : HIGH);
    auto start = Clock::now();
    std::vector<hwsim::Access> got = accessesOf([&] { digitalWriteSoft(PIN, c.value); });
    double took = std::chrono::duration<double>(Clock::now() - start).count();

    ASSERT_EQ(got.size(), WRITES);
    size_t targets = 0;
    for (const hwsim::Access& a : got) {
      ASSERT_TRUE(a.write);
      ASSERT_EQ(a.value, BIT);
      ASSERT_TRUE(a.offset == target || a.offset == other) << a.offset;
      if (a.offset == target) ++targets;
    }
    EXPECT_EQ(targets, TARGET_WRITES);
    // The first period: one target write, then 31 of the other level.
    EXPECT_EQ(got[0].offset, target);
    for (size_t i = 1; i < 32; ++i) EXPECT_EQ(got[i].offset, other) << i;
    // The last period of the last pass and the final write: all target.
    for (size_t i = WRITES - 33; i < WRITES; ++i) EXPECT_EQ(got[i].offset, target) << i;
    EXPECT_EQ(hwsim::pin_level(PIN), c.finalLevel);
    // Each write pauses about a microsecond.
    EXPECT_GE(took, WRITES * 1e-6 - CLOCK_GRAIN_S);
  }
}

// ---- the kernel path's lines -------------------------------------------------

TEST_F(Pins, EachPinUsedGetsOneLineRequestOfTheLayersWithItsDirection) {
  KERNEL_PATH_CASE();
  pinMode(17, OUTPUT);
  EXPECT_EQ(hwsim::gpio_line_consumer(17), "pigsm");
  EXPECT_NE(hwsim::gpio_line_flags(17) & GPIO_V2_LINE_FLAG_OUTPUT, 0u);
  pinMode(17, INPUT);
  EXPECT_NE(hwsim::gpio_line_flags(17) & GPIO_V2_LINE_FLAG_INPUT, 0u);
  // A pin only read is taken as it is: its function stays.
  hwsim::poke_register(hwsim::Block::GPIO, fselOffset(22), 1u << fieldShift(22));
  EXPECT_EQ(digitalRead(22), LOW);
  EXPECT_EQ(hwsim::gpio_line_consumer(22), "pigsm");
  EXPECT_EQ(hwsim::gpio_line_flags(22) & (GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_OUTPUT), 0u);
  EXPECT_EQ(hwsim::pin_function(22), GPIO_FSEL_OUTPUT);
  // A level written to an input is the output's first level.
  pinMode(18, INPUT);
  digitalWrite(18, HIGH);
  EXPECT_EQ(hwsim::pin_level(18), LOW);
  pinMode(18, OUTPUT);
  EXPECT_EQ(hwsim::pin_level(18), HIGH);
  digitalWrite(18, LOW);
}

TEST_F(Pins, APinAnotherConsumerHoldsIsNamedOnceAndLeftAlone) {
  KERNEL_PATH_CASE();
  hwsim::gpio_line_hold(24, "gpio-keys");
  testing::internal::CaptureStderr();
  pinMode(24, OUTPUT);
  digitalWrite(24, HIGH);
  pinMode(24, OUTPUT);
  EXPECT_EQ(digitalRead(24), LOW);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "GPIO 24 is in use by \"gpio-keys\": the kernel will not give its line to this program\n");
  EXPECT_EQ(hwsim::pin_function(24), GPIO_FSEL_INPUT);
  hwsim::gpio_line_release(24);
}

}  // namespace
