// The simulated board's sysfs GPIO as a current kernel shows it: the chips
// listed with their base, label and number of lines, and export and unexport
// refusing every number that names no line of the pin chip. Written here as
// a program writes the files, through the seam's lookup.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/board/seam.h"
#include "sim/sim.h"
#include "tests/support/child.h"

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string gpioFolder() { return hwsim::root() + "/sys/class/gpio"; }

// What the kernel made of one write of text to export or unexport.
int writeNumberFile(const char* name, const std::string& text) {
  const std::string path = std::string("/sys/class/gpio/") + name;
  std::ofstream(hwsim::seam::board_path(path.c_str()), std::ios::binary) << text;
  std::vector<hwsim::SysfsWrite> writes = hwsim::sysfs_writes(name);
  hwsim::clear_sysfs_writes();
  return writes.size() == 1 ? writes[0].error : -1;
}

TEST(SysfsGpio, ListsThePinChipAndTheExpanderWithBaseLabelAndLines) {
  const int base = hwsim::sysfs_gpio_base();
  EXPECT_EQ(base, 512) << "the default base, as Raspberry Pi OS's kernels since 6.6 give it";
  EXPECT_EQ(hwsim::sysfs_gpio_label(), "pinctrl-bcm2835");
  EXPECT_EQ(hwsim::sysfs_gpio_lines(), 54);
  const std::string chip = gpioFolder() + "/gpiochip" + std::to_string(base);
  EXPECT_EQ(readFile(chip + "/base"), std::to_string(base) + "\n");
  EXPECT_EQ(readFile(chip + "/label"), "pinctrl-bcm2835\n");
  EXPECT_EQ(readFile(chip + "/ngpio"), "54\n");
  const std::string expander = gpioFolder() + "/gpiochip" + std::to_string(base + 54);
  EXPECT_EQ(readFile(expander + "/label"), "raspberrypi-exp-gpio\n");
  EXPECT_EQ(readFile(expander + "/ngpio"), "8\n");
}

TEST(SysfsGpio, ExportTakesOnlyNumbersOfThePinChipsLines) {
  const int base = hwsim::sysfs_gpio_base();
  hwsim::clear_sysfs_writes();
  struct {
    std::string text;
    int error;
    int pin;  // the GPIO exported, -1 for none
  } cases[] = {
      {std::to_string(base), 0, 0},
      {std::to_string(base + 53), 0, 53},
      {std::to_string(base + 17) + "\n", 0, 17},  // the line end that echo adds
      {std::to_string(base - 1), EINVAL, -1},     // below the chip
      {"17", EINVAL, -1},                          // a GPIO number is no sysfs number
      {std::to_string(base + 54), EINVAL, -1},    // the expander's first line
      {"0", EINVAL, -1},
      {"gpio17", EINVAL, -1},
      {"", -1, -1},  // nothing written: nothing taken in
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("export '" + c.text + "'");
    EXPECT_EQ(writeNumberFile("export", c.text), c.error);
    if (c.pin >= 0) {
      EXPECT_TRUE(hwsim::sysfs_exported(c.pin));
      EXPECT_EQ(readFile(gpioFolder() + "/gpio" + std::to_string(base + c.pin) + "/edge"), "none\n");
      EXPECT_EQ(writeNumberFile("unexport", std::to_string(base + c.pin)), 0);
      EXPECT_FALSE(hwsim::sysfs_exported(c.pin));
    }
  }
  for (int pin = 0; pin < hwsim::GPIO_PINS; ++pin) EXPECT_FALSE(hwsim::sysfs_exported(pin)) << pin;
}

TEST(SysfsGpio, UnexportRefusesNumbersOfNoExportedLine) {
  const int base = hwsim::sysfs_gpio_base();
  ASSERT_EQ(writeNumberFile("export", std::to_string(base + 6)), 0);
  EXPECT_EQ(writeNumberFile("unexport", "6"), EINVAL);
  EXPECT_TRUE(hwsim::sysfs_exported(6)) << "a refused unexport changes nothing";
  EXPECT_EQ(writeNumberFile("unexport", std::to_string(base + 7)), EINVAL);
  EXPECT_EQ(writeNumberFile("unexport", std::to_string(base + 6)), 0);
  EXPECT_EQ(writeNumberFile("unexport", std::to_string(base + 6)), EINVAL);
}

TEST(SysfsGpio, SettingsOfThePinChipAndTheDeviceTreeAreChecked) {
  struct {
    const char* variable;
    const char* value;
    const char* message;  // "" for a good value
  } cases[] = {
      {"HWSIM_GPIO_BASE", "1994", ""},
      {"HWSIM_GPIO_BASE", "0", ""},
      {"HWSIM_GPIO_BASE", "-1", "must be a number from 0 to 1000000, not '-1'"},
      {"HWSIM_GPIO_BASE", "512x", "must be a number from 0 to 1000000, not '512x'"},
      {"HWSIM_GPIO_BASE", "1000001", "must be a number from 0 to 1000000, not '1000001'"},
      {"HWSIM_GPIO_CHIP", "bcm2711", ""},
      {"HWSIM_GPIO_CHIP", "bcm2837", "must be bcm2835 or bcm2711, not 'bcm2837'"},
      {"HWSIM_DEVICE_TREE", "none", ""},
      {"HWSIM_DEVICE_TREE", "off", "must be none or unset, not 'off'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
    testsupport::ChildOptions options;
    options.env = {{c.variable, c.value}};
    options.timeout_s = 30;
    testsupport::ChildResult r =
        testsupport::run_child(testsupport::bin_path("board_probe"), {"board_probe"}, options);
    if (*c.message == '\0') {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, std::string("hwsim: ") + c.variable + " " + c.message + "\n");
      EXPECT_EQ(r.out, "");
    }
  }
}

}  // namespace
