// The kernel's own devices on an emulated Pi, through their uAPI alone (no
// layer): the GPIO character device of the Pi's pin chip, i2c-dev on BSC1
// and spidev on SPI0. It shows that the guest's kernel side (modules,
// device tree, nodes, groups) is ready before the layer's kernel path runs
// there, so a fault of that side is told apart from one of the layer. One
// "kdev name value" line each; run as the unprivileged user, with the parts
// to probe as its arguments.
//
// The devices are QEMU's: a tmp105 at 0x48 and a 256-byte at24c EEPROM at
// 0x50 on BSC1, a w25q32 flash on SPI0's CE0.
#include <fcntl.h>
#include <linux/gpio.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <linux/spi/spidev.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int POWER_KEY_LINE = 4;
constexpr int EDGE_LINE = 12;
constexpr int MAX_CHIPS = 8;
constexpr int EDGE_WAIT_MS = 200;

constexpr uint16_t TMP105_ADDRESS = 0x48;
constexpr uint8_t TMP105_TEMPERATURE = 0x00;
constexpr uint16_t EEPROM_ADDRESS = 0x50;
constexpr uint16_t NOBODY_ADDRESS = 0x33;
constexpr uint8_t EEPROM_OFFSET = 0x20;

constexpr uint8_t FLASH_READ_JEDEC_ID = 0x9f;
constexpr uint32_t SPI_SPEED_HZ = 1000000;

std::string hex(const uint8_t* bytes, size_t count) {
  std::string text;
  char part[4];
  for (size_t i = 0; i < count; ++i) {
    snprintf(part, sizeof part, i ? " %02x" : "%02x", bytes[i]);
    text += part;
  }
  return text;
}

// The pin chip of the Pi (pinctrl-bcm2835 or pinctrl-bcm2711), found by its
// label: its number differs between kernels.
int openPinChip() {
  for (int n = 0; n < MAX_CHIPS; ++n) {
    std::string path = "/dev/gpiochip" + std::to_string(n);
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) continue;
    gpiochip_info info{};
    if (ioctl(fd, GPIO_GET_CHIPINFO_IOCTL, &info) == 0 && strncmp(info.label, "pinctrl-bcm", 11) == 0) {
      printf("kdev gpio-chip %s lines %u\n", info.label, info.lines);
      return fd;
    }
    close(fd);
  }
  printf("kdev gpio-chip none errno %d\n", errno);
  return -1;
}

int requestLine(int chip, int offset, uint64_t flags, const char* consumer) {
  gpio_v2_line_request request{};
  request.offsets[0] = offset;
  request.num_lines = 1;
  request.config.flags = flags;
  snprintf(request.consumer, sizeof request.consumer, "%s", consumer);
  if (ioctl(chip, GPIO_V2_GET_LINE_IOCTL, &request) != 0) return -errno;
  return request.fd;
}

int lineValue(int line) {
  gpio_v2_line_values values{};
  values.mask = 1;
  if (ioctl(line, GPIO_V2_LINE_GET_VALUES_IOCTL, &values) != 0) return -errno;
  return static_cast<int>(values.bits & 1);
}

bool setLine(int line, int value) {
  gpio_v2_line_values values{};
  values.mask = 1;
  values.bits = value ? 1 : 0;
  return ioctl(line, GPIO_V2_LINE_SET_VALUES_IOCTL, &values) == 0;
}

void lineInfo(int chip, int offset, const char* when) {
  gpio_v2_line_info info{};
  info.offset = offset;
  if (ioctl(chip, GPIO_V2_GET_LINEINFO_IOCTL, &info) != 0) {
    printf("kdev gpio-info %d %s errno %d\n", offset, when, errno);
    return;
  }
  printf("kdev gpio-info %d %s name %s used %d consumer %s edges %s\n", offset, when, info.name,
         (info.flags & GPIO_V2_LINE_FLAG_USED) ? 1 : 0, info.consumer[0] ? info.consumer : "-",
         (info.flags & (GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING)) ==
                 (GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING)
             ? "both"
             : "none");
}

// The power key pulsed high and back, each level read back from the line.
void probeGpio() {
  int chip = openPinChip();
  if (chip < 0) return;
  int key = requestLine(chip, POWER_KEY_LINE, GPIO_V2_LINE_FLAG_OUTPUT, "kdev-key");
  if (key < 0) {
    printf("kdev gpio-key errno %d\n", -key);
  } else {
    int low = lineValue(key);
    bool high_set = setLine(key, 1);
    int high = lineValue(key);
    bool low_set = setLine(key, 0);
    int after = lineValue(key);
    printf("kdev gpio-key %d %d %d set %d\n", low, high, after, high_set && low_set);
    close(key);
  }
  // An input with edge detection on both edges: the kernel names its
  // consumer while it is held, and no one after its release.
  int edge = requestLine(chip, EDGE_LINE,
                         GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING,
                         "kdev-edge");
  if (edge < 0) {
    printf("kdev gpio-edge errno %d\n", -edge);
  } else {
    printf("kdev gpio-edge requested\n");
    lineInfo(chip, EDGE_LINE, "held");
    pollfd waiting{edge, POLLIN, 0};
    printf("kdev gpio-edge events %d\n", poll(&waiting, 1, EDGE_WAIT_MS));
    close(edge);
  }
  lineInfo(chip, EDGE_LINE, "released");
  close(chip);
}

// One I2C_RDWR of the given messages; 0 or the errno.
int transfer(int bus, i2c_msg* messages, unsigned count) {
  i2c_rdwr_ioctl_data data{messages, count};
  return ioctl(bus, I2C_RDWR, &data) < 0 ? errno : 0;
}

void probeI2c() {
  int bus = open("/dev/i2c-1", O_RDWR | O_CLOEXEC);
  if (bus < 0) {
    printf("kdev i2c-open errno %d\n", errno);
    return;
  }
  unsigned long funcs = 0;
  ioctl(bus, I2C_FUNCS, &funcs);
  printf("kdev i2c-funcs i2c %d\n", (funcs & I2C_FUNC_I2C) ? 1 : 0);

  uint8_t reg = TMP105_TEMPERATURE;
  uint8_t temperature[2] = {};
  i2c_msg tmp105[] = {{TMP105_ADDRESS, 0, 1, &reg}, {TMP105_ADDRESS, I2C_M_RD, 2, temperature}};
  int error = transfer(bus, tmp105, 2);
  printf("kdev i2c-tmp105 errno %d bytes %s\n", error, hex(temperature, 2).c_str());

  uint8_t written[] = {EEPROM_OFFSET, 'k', 'e', 'r'};
  i2c_msg write[] = {{EEPROM_ADDRESS, 0, sizeof written, written}};
  printf("kdev i2c-eeprom-write errno %d\n", transfer(bus, write, 1));
  uint8_t offset = EEPROM_OFFSET;
  uint8_t read[3] = {};
  i2c_msg readback[] = {{EEPROM_ADDRESS, 0, 1, &offset}, {EEPROM_ADDRESS, I2C_M_RD, 3, read}};
  error = transfer(bus, readback, 2);
  printf("kdev i2c-eeprom-read errno %d bytes %s\n", error, hex(read, 3).c_str());

  uint8_t nothing = 0;
  i2c_msg nobody[] = {{NOBODY_ADDRESS, 0, 1, &nothing}};
  printf("kdev i2c-nobody errno %d\n", transfer(bus, nobody, 1));
  close(bus);
}

// One full-duplex transfer of count bytes; 0 or the errno.
int spiTransfer(int device, const uint8_t* out, uint8_t* in, size_t count) {
  spi_ioc_transfer message{};
  message.tx_buf = reinterpret_cast<uintptr_t>(out);
  message.rx_buf = reinterpret_cast<uintptr_t>(in);
  message.len = static_cast<uint32_t>(count);
  message.speed_hz = SPI_SPEED_HZ;
  message.bits_per_word = 8;
  return ioctl(device, SPI_IOC_MESSAGE(1), &message) < 0 ? errno : 0;
}

void probeSpi() {
  int device = open("/dev/spidev0.0", O_RDWR | O_CLOEXEC);
  if (device < 0) {
    printf("kdev spi-open errno %d\n", errno);
    return;
  }
  uint8_t mode = SPI_MODE_0;
  ioctl(device, SPI_IOC_WR_MODE, &mode);
  // The command and more bytes than QEMU's flash sends of its ID (six),
  // after which it is idle again: nothing drives its chip select there.
  uint8_t jedec_out[9] = {FLASH_READ_JEDEC_ID};
  uint8_t jedec_in[9] = {};
  int error = spiTransfer(device, jedec_out, jedec_in, sizeof jedec_out);
  printf("kdev spi-jedec errno %d bytes %s\n", error, hex(jedec_in + 1, 3).c_str());
  close(device);
}

}  // namespace

// The parts named on the command line (gpio, i2c, spi), in that order.
int main(int argc, char** argv) {
  printf("kdev uid %d\n", static_cast<int>(getuid()));
  for (int i = 1; i < argc; ++i) {
    std::string part = argv[i];
    if (part == "gpio") {
      probeGpio();
    } else if (part == "i2c") {
      probeI2c();
    } else if (part == "spi") {
      probeSpi();
    } else {
      fprintf(stderr, "kernel_devices_probe: no part %s (gpio, i2c, spi)\n", argv[i]);
      return 2;
    }
  }
  printf("kdev done\n");
  return 0;
}
