// The simulated board's settings are strict: a value it does not understand
// ends the program at start with a message that names the variable, and a
// good one takes effect. Each case runs a program on the board as a child.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/child.h"

namespace {

struct Setting {
  const char* name;
  const char* variable;
  const char* value;
  const char* message;  // the whole line on standard error; "" for a good value
};

class BoardSetting : public ::testing::TestWithParam<Setting> {};

// The converter probe starts the whole board (root folder, mappings, the
// converter's inputs) and prints the eight readings.
TEST_P(BoardSetting, EndsTheProgramWithItsMessageOrTakesEffect) {
  const Setting& s = GetParam();
  auto result = testsupport::run_child(testsupport::bin_path("adc_probe"), {"adc_probe"},
                                       {{{s.variable, s.value}}, "", false, 30});
  if (*s.message == '\0') {
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    return;
  }
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, std::string("hwsim: ") + s.variable + " " + s.message + "\n");
  EXPECT_EQ(result.out, "");
}

const Setting SETTINGS[] = {
    {"UnknownFault", "HWSIM_FAIL", "devmem,gpio-map",
     "names the fault 'gpio-map', which the board does not have; its faults are cpuinfo, devmem, "
     "gpio-mmap, bsc1-mmap, spi0-mmap, tty, sysfs-export, sysfs-unexport, sysfs-edge, sysfs-value, "
     "sysfs-value-read, sysfs-poll, sysfs-poll-eintr"},
    {"KnownFaultsAndEmptyItems", "HWSIM_FAIL", "sysfs-edge,,sysfs-poll,", ""},
    {"StrictWord", "HWSIM_STRICT", "yes", "must be 0 or 1, not 'yes'"},
    {"StrictOff", "HWSIM_STRICT", "0", ""},
};

INSTANTIATE_TEST_SUITE_P(Board, BoardSetting, ::testing::ValuesIn(SETTINGS),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
