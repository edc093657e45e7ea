// The sysfs number of the pin chip's first line. The kernel numbers the
// lines of every GPIO chip in one space: a pin's sysfs number is the base of
// its chip plus the pin's own number. The chip of the BCM pins is found by
// its label among the gpiochipN entries of /sys/class/gpio; its base is 0
// on the Raspberry Pi kernels before 6.6, 512 since, and chosen by the
// kernel on others (1994 on Debian's 6.1 armhf kernel).
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hw/interrupts.h"
#include "hw/platform.h"

namespace {

const char* const GPIO_CLASS = "/sys/class/gpio";
const char* const CHIP_PREFIX = "gpiochip";
const char* const LABEL_ATTRIBUTE = "label";
const char* const BASE_ATTRIBUTE = "base";
// The pin chip of the BCM2835, 2836 and 2837, and of the Pi 4's BCM2711.
const char* const PIN_CHIP_LABELS[] = {"pinctrl-bcm2835", "pinctrl-bcm2711"};
// Chip bases fit a few digits; labels are short.
constexpr size_t ATTRIBUTE_SIZE = 64;
constexpr int DECIMAL = 10;
// Room above the base for the chip's lines, so that base + pin stays an int.
constexpr long LARGEST_BASE = INT_MAX - 64;

// A chip's attribute without its line end; "" when it cannot be read.
std::string chipAttribute(const char* chip, const char* name) {
  std::string path = std::string(GPIO_CLASS) + "/" + chip + "/" + name;
  int fd = open(board_path(path.c_str()).c_str(), O_RDONLY);
  if (fd < 0) return "";
  char text[ATTRIBUTE_SIZE];
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return "";
  std::string value(text, static_cast<size_t>(n));
  while (!value.empty() && (value.back() == '\n' || value.back() == '\0')) value.pop_back();
  return value;
}

bool isPinChip(const std::string& label) {
  for (const char* known : PIN_CHIP_LABELS) {
    if (label == known) return true;
  }
  return false;
}

// The base as a number; false unless the text is a decimal number alone.
bool parseBase(const std::string& text, int& base) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long value = strtol(text.c_str(), &end, DECIMAL);
  if (errno != 0 || *end != '\0' || value < 0 || value > LARGEST_BASE) return false;
  base = static_cast<int>(value);
  return true;
}

int findPinChipBase() {
  DIR* folder = opendir(board_path(GPIO_CLASS).c_str());
  if (!folder) return 0;
  int base = 0;
  while (dirent* entry = readdir(folder)) {
    if (strncmp(entry->d_name, CHIP_PREFIX, strlen(CHIP_PREFIX)) != 0) continue;
    if (!isPinChip(chipAttribute(entry->d_name, LABEL_ATTRIBUTE))) continue;
    if (parseBase(chipAttribute(entry->d_name, BASE_ATTRIBUTE), base)) break;
  }
  closedir(folder);
  return base;
}

}  // namespace

int sysfsPinBase() {
  static const int base = findPinChipBase();
  return base;
}
