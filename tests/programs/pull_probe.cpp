// Sets a pull-up on GPIO 17 the way the board's chip takes it (the GPPUD
// sequence on a BCM2835/7, GPIO_PUP_PDN_CNTRL on a BCM2711), then reads the
// pin undriven, driven low from outside and let go again, and the idle I2C
// lines. One "name value" line each.
//
//   pull_probe [up|down]  (default up)
//   pull_probe gppud      the BCM2835/7 sequence, whatever the board
//   pull_probe reset      prints the four GPIO_PUP_PDN_CNTRL registers
#include <cstdio>
#include <cstring>

#include "hw/hw.h"
#include "sim/chip/gpio_registers.h"
#include "sim/sim.h"

namespace {

using namespace hwsim::reg;

constexpr int PIN = 17;
constexpr int SDA1 = 2;
constexpr int SCL1 = 3;

volatile uint32_t* gpio_register(uint32_t offset) { return gpio.regs + offset / sizeof(uint32_t); }

void set_pull(bool up, bool bcm2835_way) {
  if (hwsim::soc() == hwsim::Soc::BCM2711 && !bcm2835_way) {
    uint32_t offset = GPIO_PUP_PDN_CNTRL_REG0 + sizeof(uint32_t) * (PIN / PUP_PDN_PINS);
    unsigned shift = PUP_PDN_BITS * (PIN % PUP_PDN_PINS);
    uint32_t value = ch_peri_read_nb(gpio_register(offset));
    value = (value & ~(PUP_PDN_FIELD << shift)) | ((up ? PUP_PDN_UP : PUP_PDN_DOWN) << shift);
    ch_peri_write_nb(gpio_register(offset), value);
    std::printf("pull-register 0x%02x 0x%08x\n", offset, ch_peri_read_nb(gpio_register(offset)));
    return;
  }
  // The datasheet's sequence: control, wait, clock the pin in, wait, remove
  // control and clock.
  ch_peri_write_nb(gpio_register(GPPUD), up ? GPPUD_UP : GPPUD_DOWN);
  delayMicroseconds(1);
  ch_peri_write_nb(gpio_register(GPPUDCLK0), 1u << PIN);
  delayMicroseconds(1);
  ch_peri_write_nb(gpio_register(GPPUD), GPPUD_OFF);
  ch_peri_write_nb(gpio_register(GPPUDCLK0), 0);
}

}  // namespace

int main(int argc, char** argv) {
  const char* mode = argc < 2 ? "up" : argv[1];
  if (std::strcmp(mode, "reset") == 0) {
    for (uint32_t offset = GPIO_PUP_PDN_CNTRL_REG0; offset <= GPIO_PUP_PDN_CNTRL_REG3; offset += 4) {
      std::printf("0x%02x 0x%08x\n", offset, ch_peri_read_nb(gpio_register(offset)));
    }
    return 0;
  }
  bool up = std::strcmp(mode, "down") != 0;
  pinMode(PIN, INPUT);
  set_pull(up, std::strcmp(mode, "gppud") == 0);
  std::printf("gpio17 undriven %d\n", digitalRead(PIN));
  hwsim::drive_pin(PIN, up ? LOW : HIGH);
  std::printf("gpio17 driven %d\n", digitalRead(PIN));
  hwsim::release_pin(PIN);
  std::printf("gpio17 released %d\n", digitalRead(PIN));
  uint32_t levels = ch_peri_read_nb(gpio_register(GPLEV0));
  std::printf("i2c idle sda %u scl %u\n", (levels >> SDA1) & 1, (levels >> SCL1) & 1);
  return 0;
}
