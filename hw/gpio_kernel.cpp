// GPIO pins through the GPIO character device (uAPI v2 of linux/gpio.h).
// The pin chip is found by its label, never by its number (which changed
// between kernel releases). Each pin that the program uses gets one line
// request of its own, made at its first use and kept until the end: its
// direction changes through the request's configuration, and an interrupt's
// edge detection is switched on and off the same way.
#include <dirent.h>
#include <fcntl.h>
#include <linux/gpio.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hw/gpio.h"
#include "hw/kernel_devices.h"
#include "hw/platform.h"

namespace kernel_path {
namespace {

const char* const DEVICE_FOLDER = "/dev";
const char* const CHIP_PREFIX = "gpiochip";
// The pin chips of the BCM2835 family, the BCM2711 (Pi 4) and the RP1 (Pi 5).
const char* const PIN_CHIP_LABELS[] = {"pinctrl-bcm2835", "pinctrl-bcm2711", "pinctrl-rp1"};
// What the line's consumer reads in the kernel's line information.
const char* const CONSUMER = "pigsm";

// Enough for the pin numbers the layer takes (the chip has up to 58).
constexpr int PIN_LIMIT = 64;
constexpr uint64_t ONE_LINE = 1;

struct Line {
  int fd = -1;           // the line request, -1 before the first use
  uint64_t flags = 0;    // its configuration
  bool refused = false;  // the kernel would not give it: said once
};

struct Chip {
  int fd = -1;
  unsigned lines = 0;
};

Chip chip;
Line lines[PIN_LIMIT];
// What digitalWrite last asked of each pin: a pin made an output later
// starts at this level, as the chip's output latch does.
int latch[PIN_LIMIT];

bool isPinChip(const char* label) {
  for (const char* known : PIN_CHIP_LABELS) {
    if (strcmp(label, known) == 0) return true;
  }
  return false;
}

std::vector<std::string> chipNodes() {
  std::vector<std::string> names;
  DIR* folder = opendir(board_path(DEVICE_FOLDER).c_str());
  if (!folder) return names;
  while (dirent* entry = readdir(folder)) {
    if (strncmp(entry->d_name, CHIP_PREFIX, strlen(CHIP_PREFIX)) == 0) names.push_back(entry->d_name);
  }
  closedir(folder);
  std::sort(names.begin(), names.end());
  return names;
}

// The consumer the kernel names for a line held elsewhere; "" when unknown.
std::string consumerOf(int pin) {
  gpio_v2_line_info info;
  memset(&info, 0, sizeof info);
  info.offset = static_cast<uint32_t>(pin);
  if (board_device_ioctl(chip.fd, GPIO_V2_GET_LINEINFO_IOCTL, &info) != 0) return "";
  return std::string(info.consumer, strnlen(info.consumer, sizeof info.consumer));
}

void refuse(int pin, int error) {
  Line& line = lines[pin];
  if (line.refused) return;
  line.refused = true;
  if (error == EBUSY) {
    std::string consumer = consumerOf(pin);
    fprintf(stderr, "GPIO %d is in use by %s: the kernel will not give its line to this program\n",
            pin, consumer.empty() ? "another consumer" : ("\"" + consumer + "\"").c_str());
  } else {
    fprintf(stderr, "GPIO %d: the kernel refused its line: %s\n", pin, strerror(error));
  }
}

gpio_v2_line_config configWith(uint64_t flags, int outputLevel) {
  gpio_v2_line_config config;
  memset(&config, 0, sizeof config);
  config.flags = flags;
  if (flags & GPIO_V2_LINE_FLAG_OUTPUT) {
    config.num_attrs = 1;
    config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
    config.attrs[0].attr.values = outputLevel ? ONE_LINE : 0;
    config.attrs[0].mask = ONE_LINE;
  }
  return config;
}

// The pin's line with these flags: requested at its first use, configured
// anew after. False (said why, once) when the kernel refuses.
bool configure(int pin, uint64_t flags) {
  if (chip.fd < 0 || pin < 0 || pin >= PIN_LIMIT || static_cast<unsigned>(pin) >= chip.lines) return false;
  Line& line = lines[pin];
  if (line.fd >= 0 && line.flags == flags) return true;
  gpio_v2_line_config config = configWith(flags, latch[pin]);
  if (line.fd >= 0) {
    if (board_device_ioctl(line.fd, GPIO_V2_LINE_SET_CONFIG_IOCTL, &config) != 0) {
      refuse(pin, errno);
      return false;
    }
    line.flags = flags;
    return true;
  }
  gpio_v2_line_request request;
  memset(&request, 0, sizeof request);
  request.offsets[0] = static_cast<uint32_t>(pin);
  snprintf(request.consumer, sizeof request.consumer, "%s", CONSUMER);
  request.config = config;
  request.num_lines = 1;
  if (board_device_ioctl(chip.fd, GPIO_V2_GET_LINE_IOCTL, &request) != 0) {
    refuse(pin, errno);
    return false;
  }
  line.fd = request.fd;
  line.flags = flags;
  return true;
}

}  // namespace

void startGpio() {
  int firstError = ENOENT;
  for (const std::string& name : chipNodes()) {
    const std::string path = std::string(DEVICE_FOLDER) + "/" + name;
    int fd = board_device_open(path.c_str(), O_RDWR);
    if (fd < 0) {
      if (firstError == ENOENT) firstError = errno;
      continue;
    }
    gpiochip_info info;
    memset(&info, 0, sizeof info);
    if (board_device_ioctl(fd, GPIO_GET_CHIPINFO_IOCTL, &info) == 0 && isPinChip(info.label)) {
      chip.fd = fd;
      chip.lines = info.lines;
      return;
    }
    board_device_close(fd);
  }
  fprintf(stderr,
          "No GPIO chip labelled pinctrl-bcm2835, pinctrl-bcm2711 or pinctrl-rp1 could be opened "
          "in /dev (%s): the pins do nothing (a user in the group gpio may open it)\n",
          strerror(firstError));
}

void pinMode(int pin, Pinmode mode) {
  if (!gpioPinDriven(pin)) return;
  if (mode == OUTPUT) {
    configure(pin, GPIO_V2_LINE_FLAG_OUTPUT);
  } else if (mode == INPUT) {
    configure(pin, GPIO_V2_LINE_FLAG_INPUT);
  }
}

void digitalWrite(int pin, int value) {
  if (!gpioPinDriven(pin) || (value != HIGH && value != LOW)) return;
  latch[pin] = value;
  const Line& line = lines[pin];
  // An input keeps the level for when it becomes an output, as the latch does.
  if (line.fd < 0 || !(line.flags & GPIO_V2_LINE_FLAG_OUTPUT)) return;
  gpio_v2_line_values values = {value == HIGH ? ONE_LINE : 0, ONE_LINE};
  board_device_ioctl(line.fd, GPIO_V2_LINE_SET_VALUES_IOCTL, &values);
}

int digitalRead(int pin) {
  if (!gpioPinReadable(pin)) return LOW;
  // A pin not yet used is taken as it is: its direction stays.
  if (lines[pin].fd < 0 && !configure(pin, 0)) return LOW;
  gpio_v2_line_values values = {0, ONE_LINE};
  if (board_device_ioctl(lines[pin].fd, GPIO_V2_LINE_GET_VALUES_IOCTL, &values) != 0) return LOW;
  return (values.bits & ONE_LINE) ? HIGH : LOW;
}

int watchEdges(int pin, Digivalue mode) {
  uint64_t edges = mode == RISING    ? GPIO_V2_LINE_FLAG_EDGE_RISING
                   : mode == FALLING ? GPIO_V2_LINE_FLAG_EDGE_FALLING
                                     : GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING;
  if (!configure(pin, GPIO_V2_LINE_FLAG_INPUT | edges)) return -1;
  return lines[pin].fd;
}

void stopEdges(int pin) {
  if (pin < 0 || pin >= PIN_LIMIT || lines[pin].fd < 0) return;
  configure(pin, GPIO_V2_LINE_FLAG_INPUT);
}

}  // namespace kernel_path
