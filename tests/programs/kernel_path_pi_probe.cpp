// The layer's kernel path on an emulated Pi, run with PIGSM_HW=kernel as the
// unprivileged user: the power key pulsed and read back, a handler attached
// to a pin's edges and detached, the tmp105 and the EEPROM through Wire, the
// flash's JEDEC ID through SPI. One "kpath name value" line each; the parts
// to run (gpio, i2c, spi) are its arguments.
//
// The devices are QEMU's: a tmp105 at 0x48 and a 256-byte at24c EEPROM at
// 0x50 on BSC1, a w25q32 flash on SPI0's CE0. The kernel's own view of the
// pin's line is read through the GPIO character device beside the layer.
#include <fcntl.h>
#include <linux/gpio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "hw/hw.h"
#include "hw/hw_path.h"

namespace {

constexpr int POWER_KEY = 4;
constexpr int EDGE_PIN = 12;
constexpr int MAX_CHIPS = 8;
// Time for the watcher to reach its wait.
constexpr long SETTLE_MS = 100;
constexpr size_t LINE_SIZE = 256;

constexpr unsigned char TMP105 = 0x48;
constexpr unsigned char EEPROM = 0x50;
constexpr unsigned char NOBODY = 0x51;
constexpr char TMP105_TEMPERATURE = 0x00;
constexpr char EEPROM_OFFSET = 0x30;

constexpr unsigned SPI_DIVIDER = 64;
constexpr char JEDEC_ID = static_cast<char>(0x9F);

std::atomic<int> calls{0};
void handler() { ++calls; }

void bytes(const char* name, unsigned reason, const char* buf, unsigned n) {
  std::printf("kpath %s reason %u bytes", name, reason);
  for (unsigned i = 0; i < n; ++i) std::printf(" %02x", static_cast<unsigned char>(buf[i]));
  std::printf("\n");
}

// The kernel's line information of the pin, as the kernel's own tools show
// it: whether it is held, by whom, and with which edges.
void lineInfo(int pin, const char* when) {
  for (int n = 0; n < MAX_CHIPS; ++n) {
    std::string path = "/dev/gpiochip" + std::to_string(n);
    int chip = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (chip < 0) continue;
    gpiochip_info chip_info{};
    gpio_v2_line_info info{};
    info.offset = pin;
    bool found = ioctl(chip, GPIO_GET_CHIPINFO_IOCTL, &chip_info) == 0 &&
                 strncmp(chip_info.label, "pinctrl-bcm", 11) == 0 &&
                 ioctl(chip, GPIO_V2_GET_LINEINFO_IOCTL, &info) == 0;
    close(chip);
    if (!found) continue;
    const char* edges = "none";
    bool rising = info.flags & GPIO_V2_LINE_FLAG_EDGE_RISING;
    bool falling = info.flags & GPIO_V2_LINE_FLAG_EDGE_FALLING;
    if (rising && falling) {
      edges = "both";
    } else if (rising || falling) {
      edges = rising ? "rising" : "falling";
    }
    std::printf("kpath line %d %s used %d consumer %s edges %s\n", pin, when,
                (info.flags & GPIO_V2_LINE_FLAG_USED) ? 1 : 0, info.consumer[0] ? info.consumer : "-", edges);
    return;
  }
  std::printf("kpath line %d %s no pin chip\n", pin, when);
}

// The kernel's interrupt line that the line request holds for its edges.
void interruptLine(int pin) {
  FILE* in = fopen("/proc/interrupts", "r");
  if (!in) return;
  char line[LINE_SIZE];
  std::string number = " " + std::to_string(pin) + " ";
  while (fgets(line, sizeof line, in)) {
    if (strstr(line, "pinctrl-bcm") && strstr(line, number.c_str()) && strstr(line, "Edge")) {
      std::printf("kpath interrupt %s", line);
    }
  }
  fclose(in);
}

void probeGpio() {
  // The power key's pulse, each level read back from the line.
  pinMode(POWER_KEY, OUTPUT);
  digitalWrite(POWER_KEY, HIGH);
  int high = digitalRead(POWER_KEY);
  digitalWrite(POWER_KEY, LOW);
  int low = digitalRead(POWER_KEY);
  std::printf("kpath key high %d low %d\n", high, low);
  lineInfo(POWER_KEY, "key");

  attachInterrupt(EDGE_PIN, handler, BOTH);
  delay(SETTLE_MS);
  lineInfo(EDGE_PIN, "attached");
  interruptLine(EDGE_PIN);
  detachInterrupt(EDGE_PIN);
  std::printf("kpath edge calls %d\n", calls.load());
  lineInfo(EDGE_PIN, "detached");
}

void probeI2c() {
  char buf[4] = {};
  Wire.begin();
  // The temperature register read with a repeated start, as the kernel's
  // drivers read it.
  char reg[] = {TMP105_TEMPERATURE};
  Wire.beginTransmission(TMP105);
  uint8_t reason = Wire.read_rs(reg, buf, 2);
  bytes("i2c-tmp105", reason, buf, 2);
  // Where the kernel's driver never hears from its controller, each
  // transfer waits for its timeout: one shows it.
  if (reason == I2C_CLOCK_TIMEOUT) {
    std::printf("kpath i2c-rest skipped after a timeout\n");
    Wire.endTransmission();
    return;
  }

  const char data[] = {EEPROM_OFFSET, 'l', 'a', 'y'};
  Wire.beginTransmission(EEPROM);
  std::printf("kpath i2c-eeprom-write reason %u\n", Wire.write(data, sizeof data));
  char offset[] = {EEPROM_OFFSET};
  char back[3] = {};
  Wire.beginTransmission(EEPROM);
  bytes("i2c-eeprom-read", Wire.read_rs(offset, back, sizeof back), back, sizeof back);

  Wire.requestFrom(NOBODY, 1);
  std::printf("kpath i2c-nobody reason %u\n", Wire.read(buf));
  Wire.endTransmission();
}

void probeSpi() {
  SPI.begin();
  SPI.setClockDivider(SPI_DIVIDER);
  // More zeros than QEMU's flash sends of its ID (six), after which it is
  // idle again: nothing drives its chip select there.
  char tx[9] = {JEDEC_ID};
  char rx[9] = {};
  SPI.transfernb(tx, rx, sizeof tx);
  bytes("spi-jedec", 0, rx + 1, 3);
  SPI.end();
}

}  // namespace

int main(int argc, char** argv) {
  std::printf("kpath path %s uid %d\n", hwPathName(hwPathInUse), static_cast<int>(getuid()));
  for (int i = 1; i < argc; ++i) {
    std::string part = argv[i];
    if (part == "gpio") {
      probeGpio();
    } else if (part == "i2c") {
      probeI2c();
    } else if (part == "spi") {
      probeSpi();
    } else {
      std::fprintf(stderr, "kernel_path_pi_probe: no part %s (gpio, i2c, spi)\n", argv[i]);
      return 2;
    }
  }
  std::printf("kpath done\n");
  return 0;
}
