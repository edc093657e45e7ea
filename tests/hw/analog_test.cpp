// analogRead against the simulated converter at I2C address 8.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "hw/hw.h"
#include "sim/chip/bsc_registers.h"
#include "sim/sim.h"
#include "tests/support/child.h"

namespace {

using namespace hwsim::reg;

class Analog : public ::testing::Test {
 protected:
  void SetUp() override { hwsim::reset(); }
  void TearDown() override {
    for (int id : listeners_) hwsim::remove_i2c_listener(id);
    hwsim::trace_stop();
  }
  void listen(hwsim::I2cListener listener) { listeners_.push_back(hwsim::add_i2c_listener(listener)); }
  std::vector<int> listeners_;
};

std::vector<hwsim::I2cBusEvent> of_kind(hwsim::I2cEvent kind) {
  std::vector<hwsim::I2cBusEvent> out;
  for (const auto& e : hwsim::i2c_bus_log()) {
    if (e.kind == kind) out.push_back(e);
  }
  return out;
}

TEST_F(Analog, EachChannelSendsItsCommandByteTwiceAndReadsItsOwnInput) {
  const uint8_t command[8] = {0xDC, 0x9C, 0xCC, 0x8C, 0xAC, 0xEC, 0xBC, 0xFC};
  // Distinct inputs, so that a wrong input select shows in the reading.
  for (int ch = 0; ch < 8; ++ch) hwsim::adc_set(ch, 500 * ch + 7);
  for (int ch = 0; ch < 8; ++ch) {
    SCOPED_TRACE(ch);
    hwsim::i2c_clear_bus_log();
    EXPECT_EQ(analogRead(ch), (500 * ch + 7) * 1023 / 4095);
    auto writes = of_kind(hwsim::I2cEvent::Write);
    ASSERT_EQ(writes.size(), 2u);
    for (const auto& w : writes) EXPECT_EQ(w.value, command[ch]);
    auto addresses = of_kind(hwsim::I2cEvent::Address);
    ASSERT_EQ(addresses.size(), 4u);
    for (size_t i = 0; i < addresses.size(); ++i) {
      EXPECT_EQ(addresses[i].value, hwsim::I2C_ADC_ADDRESS);
      EXPECT_EQ(addresses[i].read, i % 2 == 1);  // the command written, then two bytes read
    }
    EXPECT_EQ(of_kind(hwsim::I2cEvent::Read).size(), 4u);
    EXPECT_EQ(hwsim::peek_register(hwsim::Block::BSC1, BSC_S) & BSC_S_DONE, 0u);
  }
}

TEST_F(Analog, TwoExchangesOfCommandThenRepeatedStartAndTwoBytes) {
  hwsim::i2c_set_divider(40000);  // slow enough that the write phase is still on when polled
  hwsim::adc_set(0, 0x123, 0x4);
  EXPECT_EQ(analogRead(0), 72);
  EXPECT_EQ(hwsim::i2c_bus_text(hwsim::i2c_bus_log()),
            "S @08w >DC Sr @08r <12 <34 P S @08w >DC Sr @08r <12 <34 P");
}

TEST_F(Analog, AnswerBytesScaleToTenBits) {
  struct Case {
    uint8_t upper, lower;
    int reading;
  };
  for (Case c : {Case{0xFF, 0xF0, 1023}, Case{0xFF, 0xFF, 1023}, Case{0x00, 0x00, 0}, Case{0x80, 0x00, 511},
                 Case{0x7F, 0xF0, 511}, Case{0x12, 0x34, 72}, Case{0x00, 0x40, 0}, Case{0x00, 0x50, 1}}) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.upper) << " " << int(c.lower));
    hwsim::i2c_clear_bus_log();
    hwsim::adc_set(5, (c.upper << 4) | (c.lower >> 4), c.lower & 0xF);
    EXPECT_EQ(analogRead(5), c.reading);
    auto reads = of_kind(hwsim::I2cEvent::Read);
    ASSERT_EQ(reads.size(), 4u);
    EXPECT_EQ(reads[2].value, c.upper);
    EXPECT_EQ(reads[3].value, c.lower);
  }
}

TEST_F(Analog, LeavesThePinsWithTheControllerAndTheConverterAddressed) {
  hwsim::i2c_set_divider(2500);
  analogRead(3);
  EXPECT_EQ(hwsim::pin_function(2), 4);
  EXPECT_EQ(hwsim::pin_function(3), 4);
  EXPECT_EQ(hwsim::peek_register(hwsim::Block::BSC1, BSC_A), 8u);
  // The register path's own pause: the kernel's driver needs none.
  if (hwKernelPath()) return;
  // The byte time is computed afresh on each call.
  EXPECT_EQ(Wire.byte_time_us, 90);
  hwsim::i2c_set_divider(626);
  analogRead(3);
  EXPECT_EQ(Wire.byte_time_us, 22);
}

TEST_F(Analog, ChannelOutsideZeroToSevenTouchesNothing) {
  for (int ch : {-1, 8, 9, 255, INT_MIN, INT_MAX}) {
    SCOPED_TRACE(ch);
    hwsim::trace_start();
    EXPECT_EQ(analogRead(ch), -1);
    EXPECT_TRUE(hwsim::trace_stop().empty());
    EXPECT_TRUE(hwsim::i2c_bus_log().empty());
    EXPECT_EQ(hwsim::pin_function(2), 0);
  }
}

TEST_F(Analog, SilentConverterGivesMinusOne) {
  // Slow enough that the write phase is still on when polled, so that the
  // read is queued behind it (and dropped with it) however slow the machine.
  hwsim::i2c_set_divider(40000);
  hwsim::adc_set(1, 4095);
  hwsim::adc_set_present(false);
  EXPECT_EQ(analogRead(1), -1);
  EXPECT_EQ(hwsim::i2c_bus_text(hwsim::i2c_bus_log()), "S @08w! P S @08w! P");
}

TEST_F(Analog, OneExchangeThatArrivesIsEnough) {
  // The converter answers only one of the two exchanges: it is switched on
  // or off when the first exchange ends (after its two bytes, when it
  // answers; at its first stop, when it does not). A failed exchange leaves
  // its command byte in the FIFO, and the drain takes it as data: the reading
  // stands only because the failed exchange's buffer is not used.
  for (bool first_answered : {true, false}) {
    SCOPED_TRACE(first_answered ? "first answered" : "second answered");
    hwsim::reset();
    hwsim::adc_set(2, 2048);
    hwsim::adc_set_present(first_answered);
    bool switched = false;
    bool read_seen = false;
    int id = hwsim::add_i2c_listener([&, first_answered](const hwsim::I2cBusEvent& e) {
      if (e.kind == hwsim::I2cEvent::Read) read_seen = true;
      if (e.kind == hwsim::I2cEvent::Stop && !switched && (read_seen || !first_answered)) {
        switched = true;
        hwsim::adc_set_present(!first_answered);
      }
    });
    EXPECT_EQ(analogRead(2), 511);
    EXPECT_TRUE(switched);
    hwsim::remove_i2c_listener(id);
  }
}

TEST(AnalogEnvironment, ConverterInputsComeFromHwsimAdc) {
  auto result = testsupport::run_child(testsupport::bin_path("adc_probe"), {"adc_probe"},
                                       {{{"HWSIM_ADC", "0:4095,1:2048,3:5,7:4"}}, "", false, 30});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "1023 511 0 1 0 0 0 0\n");
}

}  // namespace
