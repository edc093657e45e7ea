// The GPIO block against references nobody here wrote: the BCM2711's reset
// values of GPIO_PUP_PDN_CNTRL (as QEMU's bcm2838_gpio model has them), the
// BCM2835 peripherals documentation's GPPUD/GPPUDCLK sequence and event
// detection, Linux's pinctrl-bcm2835 (pull codes of each chip, GPEDS read
// and cleared by writing 1), and the Pi's board (1.8 kOhm pull-ups on the
// I2C lines). The accesses are the system's own loads and stores.
#include <gtest/gtest.h>

#include <string>

#include "hw/hw.h"
#include "sim/chip/gpio_registers.h"
#include "sim/sim.h"
#include "tests/support/child.h"

namespace {

using namespace hwsim::reg;

volatile uint32_t* reg_at(uint32_t offset) { return gpio.regs + offset / sizeof(uint32_t); }
uint32_t rd(uint32_t offset) { return ch_peri_read_nb(reg_at(offset)); }
void wr(uint32_t offset, uint32_t value) { ch_peri_write_nb(reg_at(offset), value); }
int level(int pin) { return static_cast<int>((rd(pin < 32 ? GPLEV0 : GPLEV1) >> (pin % 32)) & 1); }

class ChipGpio : public ::testing::Test {
 protected:
  void SetUp() override { hwsim::reset(); }
  void TearDown() override {
    for (int n = 0; n < hwsim::GPIO_PINS; ++n) hwsim::release_pin(n);
    hwsim::reset();
  }
  // The datasheet's sequence for the pins of bank 0 in mask.
  static void pull_bcm2835(uint32_t control, uint32_t mask) {
    wr(GPPUD, control);
    wr(GPPUDCLK0, mask);
    wr(GPPUD, GPPUD_OFF);
    wr(GPPUDCLK0, 0);
  }
};

// BCM2711 GPIO_PUP_PDN_CNTRL reset values 0xAAA95555, 0xA0AAAAAA,
// 0x50AAA95A, 0x00055555 (2 bits a pin: 1 up, 2 down, 0 none): an input that
// nothing drives reads its pull.
TEST_F(ChipGpio, UndrivenInputsReadTheirPullsFromReset) {
  const struct {
    int pin;
    int reads;
  } pins[] = {
      {0, 1}, {5, 1}, {8, 1},              // 0-8 up
      {9, 0}, {17, 0}, {27, 0},            // 9-27 down
      {28, 0}, {29, 0},                    // none (read 0 here)
      {34, 1}, {36, 1}, {37, 0}, {46, 1},  // the second bank's mixture
      {53, 1},
  };
  for (const auto& p : pins) {
    SCOPED_TRACE(p.pin);
    EXPECT_EQ(level(p.pin), p.reads);
  }
  // GPIO 4 is the module's power key, which the module's input holds low.
  EXPECT_EQ(level(hwsim::MODEM_POWER_KEY_PIN), 0);
}

// BCM2835 peripherals, GPPUDCLKn: "write to GPPUD to set the required
// control signal, ... write to GPPUDCLK0/1 to clock the control signal into
// the GPIO pads". Codes: 0 off, 1 down, 2 up (pinctrl-bcm2835).
TEST_F(ChipGpio, TheGppudSequenceSetsThePullOfTheClockedPinsOnly) {
  constexpr int PIN = 17, NEIGHBOUR = 18;
  pull_bcm2835(GPPUD_UP, 1u << PIN);
  EXPECT_EQ(level(PIN), 1);
  EXPECT_EQ(level(NEIGHBOUR), 0);  // not clocked: keeps its pull-down
  // A device drives the line against the pull, then lets it go.
  hwsim::drive_pin(PIN, 0);
  EXPECT_EQ(level(PIN), 0);
  hwsim::release_pin(PIN);
  EXPECT_EQ(level(PIN), 1);
  // GPPUD alone, without the clock, changes nothing.
  wr(GPPUD, GPPUD_DOWN);
  EXPECT_EQ(level(PIN), 1);
  wr(GPPUD, GPPUD_OFF);
  pull_bcm2835(GPPUD_DOWN, 1u << PIN);
  EXPECT_EQ(level(PIN), 0);
  // An output shows its latch whatever the pull.
  pull_bcm2835(GPPUD_UP, 1u << PIN);
  pinMode(PIN, OUTPUT);
  digitalWrite(PIN, LOW);
  EXPECT_EQ(level(PIN), 0);
}

// The Pi's board pulls SDA1 and SCL1 up with 1.8 kOhm: an idle bus reads 1,
// whatever the chip's pull; the bus is open drain, so it reads low while
// anyone pulls it low.
TEST_F(ChipGpio, TheI2cLinesIdleHighAndReadLowWhileAnyonePullsThemLow) {
  constexpr int SDA = 2, SCL = 3;
  EXPECT_EQ(level(SDA), 1);
  EXPECT_EQ(level(SCL), 1);
  pull_bcm2835(GPPUD_DOWN, (1u << SDA) | (1u << SCL));
  EXPECT_EQ(level(SDA), 1);
  hwsim::drive_pin(SDA, 0);  // a slave holds SDA low
  EXPECT_EQ(level(SDA), 0);
  ch_gpio_fsel(SDA, GPIO_FSEL_OUTPUT);
  wr(GPSET0, 1u << SDA);  // the master lets go, the slave still pulls
  EXPECT_EQ(level(SDA), 0);
  hwsim::release_pin(SDA);
  EXPECT_EQ(level(SDA), 1);
  wr(GPCLR0, 1u << SDA);
  EXPECT_EQ(level(SDA), 0);
  hwsim::drive_pin(SCL, 1);  // a device driving high cannot lift a low
  ch_gpio_fsel(SCL, GPIO_FSEL_OUTPUT);
  wr(GPCLR0, 1u << SCL);
  EXPECT_EQ(level(SCL), 0);
}

// BCM2835 peripherals, GPEDSn: "the relevant bit is set" when an enabled
// edge or level is seen; "writing a 1 to the relevant bit clears it".
// pinctrl-bcm2835 reads GPEDS in its handler and clears it so.
TEST_F(ChipGpio, EnabledEdgesAndLevelsLatchTheEventBitUntilAOneIsWritten) {
  constexpr int PIN = 22;
  constexpr uint32_t BIT = 1u << PIN;
  hwsim::drive_pin(PIN, 0);
  // Nothing enabled: no event.
  hwsim::drive_pin(PIN, 1);
  hwsim::drive_pin(PIN, 0);
  EXPECT_EQ(rd(GPEDS0), 0u);

  const struct {
    const char* what;
    uint32_t enable;
    int from, to;
  } edges[] = {
      {"rising", GPREN0, 0, 1},
      {"falling", GPFEN0, 1, 0},
      {"asynchronous rising", GPAREN0, 0, 1},
      {"asynchronous falling", GPAFEN0, 1, 0},
  };
  for (const auto& e : edges) {
    SCOPED_TRACE(e.what);
    hwsim::drive_pin(PIN, e.from);
    wr(GPEDS0, BIT);
    wr(e.enable, BIT);
    EXPECT_EQ(rd(GPEDS0), 0u);
    hwsim::drive_pin(PIN, e.to);  // the enabled edge
    EXPECT_EQ(rd(GPEDS0), BIT);
    hwsim::drive_pin(PIN, e.from);  // the other edge adds nothing
    wr(GPEDS0, 0);  // a 0 keeps it
    EXPECT_EQ(rd(GPEDS0), BIT);
    wr(GPEDS0, BIT);
    EXPECT_EQ(rd(GPEDS0), 0u);
    wr(e.enable, 0);
  }

  // A level detection sets the bit again while the level lasts.
  hwsim::drive_pin(PIN, 1);
  wr(GPHEN0, BIT);
  EXPECT_EQ(rd(GPEDS0), BIT);
  wr(GPEDS0, BIT);
  EXPECT_EQ(rd(GPEDS0), BIT);
  hwsim::drive_pin(PIN, 0);
  wr(GPEDS0, BIT);
  EXPECT_EQ(rd(GPEDS0), 0u);
  wr(GPHEN0, 0);
  wr(GPLEN0, BIT);
  EXPECT_EQ(rd(GPEDS0), BIT);
  wr(GPLEN0, 0);
  wr(GPEDS0, BIT);
  // Bank 1: an undriven pull-up pin (GPIO 34) whose pull is removed falls.
  wr(GPFEN1, 1u << (34 - 32));
  pull_bcm2835(GPPUD_OFF, 0);
  wr(GPPUD, GPPUD_OFF);
  ch_peri_write_nb(reg_at(GPPUDCLK1), 1u << (34 - 32));
  EXPECT_EQ(rd(GPEDS1), 1u << (34 - 32));
}

// GPFSEL5 holds the fields of GPIO 50-53 only (the BCM2835 has 54 pins).
TEST_F(ChipGpio, Gpfsel5KeepsOnlyTheFieldsOfPinsThatExist) {
  wr(GPFSEL5, 0xFFFFFFFF);
  EXPECT_EQ(rd(GPFSEL5), GPFSEL5_BCM2835_PINS);
}

testsupport::ChildResult probe(const std::string& revision, const std::string& pull) {
  testsupport::ChildOptions options;
  options.env = {{"HWSIM_STRICT", "1"}, {"HWSIM_REVISION", revision}};
  return testsupport::run_child(testsupport::bin_path("pull_probe"), {"pull_probe", pull}, options);
}

// A program that sets a pull as the chip of its board takes it, under
// HWSIM_STRICT=1: the GPPUD sequence on a Pi 3, GPIO_PUP_PDN_CNTRL_REG1
// (GPIO 16-31, 2 bits a pin) on a Pi 4. On the Pi 4 the pin's field goes
// from the reset value's 2 (down) to 1 (up).
TEST(ChipGpioBoards, APullSetByAProgramHoldsAnUndrivenPinOnEachBoard) {
  const struct {
    const char* revision;
    const char* pull;
    std::string out;
  } cases[] = {
      {"a02082", "up", "gpio17 undriven 1\ngpio17 driven 0\ngpio17 released 1\ni2c idle sda 1 scl 1\n"},
      {"a02082", "down", "gpio17 undriven 0\ngpio17 driven 1\ngpio17 released 0\ni2c idle sda 1 scl 1\n"},
      {"c03111", "up",
       "pull-register 0xe8 0xa0aaaaa6\n"
       "gpio17 undriven 1\ngpio17 driven 0\ngpio17 released 1\ni2c idle sda 1 scl 1\n"},
      {"c03111", "down",
       "pull-register 0xe8 0xa0aaaaaa\n"
       "gpio17 undriven 0\ngpio17 driven 1\ngpio17 released 0\ni2c idle sda 1 scl 1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.revision) + " " + c.pull);
    testsupport::ChildResult r = probe(c.revision, c.pull);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

// The BCM2711's map: GPIO_PUP_PDN_CNTRL_REG0-3 at 0xE4-0xF0 with their
// reset values, and no GPPUD at 0x94 (a Pi 3 program's pull sequence ends a
// strict Pi 4 program there).
TEST(ChipGpioBoards, ThePi4sMapHasThePullControlRegistersInsteadOfGppud) {
  testsupport::ChildResult reset = probe("c03111", "reset");
  EXPECT_EQ(reset.status, 0) << reset.err;
  EXPECT_EQ(reset.out, "0xe4 0xaaa95555\n0xe8 0xa0aaaaaa\n0xec 0x50aaa95a\n0xf0 0x00055555\n");
  testsupport::ChildResult gppud = probe("c03111", "gppud");
  EXPECT_EQ(gppud.status, 1);
  EXPECT_EQ(gppud.err, "hwsim: a write of GPIO at offset 0x94, where the block has no register "
                       "(HWSIM_STRICT=1)\n");
  // And the Pi 3 has no pull control registers.
  testsupport::ChildResult pi3 = probe("a02082", "reset");
  EXPECT_EQ(pi3.status, 1);
  EXPECT_EQ(pi3.err, "hwsim: a read of GPIO at offset 0xe4, where the block has no register "
                     "(HWSIM_STRICT=1)\n");
}

}  // namespace
