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
  const char* readings = "0 0 0 0 0 0 0 0\n";  // what the probe prints with a good value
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
    EXPECT_EQ(result.out, s.readings);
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
     "sysfs-value-read, sysfs-poll, sysfs-poll-eintr, sysfs-poll-lost-cancel, gpiochip, i2c-dev, spidev"},
    {"KnownFaultsAndEmptyItems", "HWSIM_FAIL", "sysfs-edge,,sysfs-poll,", ""},
    {"StrictWord", "HWSIM_STRICT", "yes", "must be 0 or 1, not 'yes'"},
    {"AdcInputs", "HWSIM_ADC", "0:4095,1:2048,,7:4", "", "1023 511 0 0 0 0 0 0\n"},
    {"AdcChannel", "HWSIM_ADC", "0:4095,8:1",
     "names channel 8 in '8:1'; the converter's channels are 0 to 7"},
    {"AdcHugeChannel", "HWSIM_ADC", "123456789012345678901:1",
     "names channel 123456789012345678901 in '123456789012345678901:1'; the converter's "
     "channels are 0 to 7"},
    {"AdcValue", "HWSIM_ADC", "2:4096",
     "gives channel 2 the value 4096 in '2:4096'; an input is 12 bits, 0 to 4095 (analogRead "
     "scales it to 0..1023)"},
    {"AdcTrailingJunk", "HWSIM_ADC", "0:4095x",
     "takes channel:value pairs separated by commas (e.g. 0:4095,1:2048); '0:4095x' is not one"},
    {"AdcNegative", "HWSIM_ADC", "1:-5",
     "takes channel:value pairs separated by commas (e.g. 0:4095,1:2048); '1:-5' is not one"},
    {"AdcNoValue", "HWSIM_ADC", "3",
     "takes channel:value pairs separated by commas (e.g. 0:4095,1:2048); '3' is not one"},
    {"StrictOff", "HWSIM_STRICT", "0", ""},
};

INSTANTIATE_TEST_SUITE_P(Board, BoardSetting, ::testing::ValuesIn(SETTINGS),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
