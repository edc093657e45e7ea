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

}  // namespace
