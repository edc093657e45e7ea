// The serial port's wait for input, on virtual time so that its ends are
// exact: at once when input is there or the time has come, at the very
// moment a byte arrives, and else exactly when millis() reads the limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hw/hw.h"
#include "sim/sim.h"
#include "tests/support/module_end.h"

namespace {

using moduleend::Script;

struct WaitCase {
  const char* name;
  std::string waiting;  // sent before the wait, and arrived
  bool peekFirst;       // peek() has taken the first waiting byte into hand
  bool noDevice;        // the port is closed
  int untilMs;          // the limit, from millis() at the start
  int sendAtMs;         // a byte arrives this long after the start; -1: none
  bool input;           // what the wait says
  int endsAtMs;         // millis() when it has returned, from the start
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

class SerialWait : public ::testing::TestWithParam<WaitCase> {
 protected:
  void SetUp() override {
    hwsim::uart_attach_test_end();
    Serial.begin(115200);
    Serial.flush();
  }
  void TearDown() override { Serial.end(); }
};

TEST_P(SerialWait, EndsAtTheFirstByteOrExactlyAtTheLimit) {
  const WaitCase& c = GetParam();
  ASSERT_TRUE(hwsim::clock_is_virtual()) << "the suite runs on virtual time";
  if (!c.waiting.empty()) {
    hwsim::uart_send(c.waiting);
    // On virtual time the bytes are in the port's input at once.
    ASSERT_EQ(Serial.available(), static_cast<int>(c.waiting.size()));
  }
  if (c.peekFirst) Serial.peek();
  if (c.noDevice) Serial.end();
  const uint32_t start = millis();
  const uint64_t startNs = hwsim::now_ns();
  bool input;
  uint32_t returnedMs;
  uint64_t returnedNs;
  {
    std::vector<moduleend::Step> steps;
    if (c.sendAtMs >= 0) steps.push_back({"", c.sendAtMs, "z"});
    Script module(steps);
    input = Serial.waitForInput(start + static_cast<uint32_t>(c.untilMs));
    returnedNs = hwsim::now_ns();
    returnedMs = millis();
    module.join();
  }
  EXPECT_EQ(input, c.input);
  EXPECT_EQ(returnedMs - start, static_cast<uint32_t>(c.endsAtMs));
  if (c.sendAtMs >= 0 && c.sendAtMs < c.untilMs) {
    // Woken by the byte itself, at the very time it came.
    EXPECT_EQ(returnedNs - startNs, static_cast<uint64_t>(c.sendAtMs) * 1000000);
  }
  if (c.endsAtMs == 0) {
    EXPECT_EQ(returnedNs, startNs) << "no time may pass";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SerialWait,
    ::testing::Values(WaitCase{"InputWaiting", "x", false, false, 500, -1, true, 0},
                      WaitCase{"APeekedByte", "x", true, false, 500, -1, true, 0},
                      WaitCase{"QuietLine", "", false, false, 250, -1, false, 250},
                      WaitCase{"LimitAlreadyCome", "", false, false, 0, -1, false, 0},
                      WaitCase{"LimitPast", "", false, false, -5, -1, false, 0},
                      WaitCase{"AByteOnTheWay", "", false, false, 2000, 40, true, 40},
                      WaitCase{"AByteAfterTheLimit", "", false, false, 30, 60, false, 30},
                      WaitCase{"NoDevice", "", false, true, 30, -1, false, 30}),
    [](const ::testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

}  // namespace
