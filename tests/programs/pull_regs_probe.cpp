// The BCM2711's pull registers (GPIO_PUP_PDN_CNTRL_REG0-3 at 0xE4-0xF0) as a
// Pi 4 program sees them: their reset values, then a pull-up set on GPIO 17
// and the pin's level with nothing driving it. On an older chip (peripherals
// not at 0xFE000000) it prints only that.
#include <cstdio>

#include "hw/hw.h"

namespace {

constexpr uint32_t BCM2711_GPIO = 0xFE200000;
constexpr uint32_t CNTRL_REG0 = 0xE4, CNTRL_REG3 = 0xF0;
constexpr int PIN = 17;
constexpr unsigned PINS_A_REGISTER = 16, BITS_A_PIN = 2;
constexpr uint32_t FIELD = 0x3, PULL_UP = 0x1;

volatile uint32_t* gpio_register(uint32_t offset) { return gpio.regs + offset / sizeof(uint32_t); }

}  // namespace

int main() {
  if (gpio.phys_base != BCM2711_GPIO) {
    std::printf("pull not-bcm2711\n");
    return 0;
  }
  for (uint32_t offset = CNTRL_REG0; offset <= CNTRL_REG3; offset += 4) {
    std::printf("pull reset 0x%02x 0x%08x\n", offset, ch_peri_read_nb(gpio_register(offset)));
  }
  pinMode(PIN, INPUT);
  uint32_t offset = CNTRL_REG0 + 4 * (PIN / PINS_A_REGISTER);
  unsigned shift = BITS_A_PIN * (PIN % PINS_A_REGISTER);
  uint32_t value = ch_peri_read_nb(gpio_register(offset));
  ch_peri_write_nb(gpio_register(offset), (value & ~(FIELD << shift)) | (PULL_UP << shift));
  std::printf("pull up17 0x%02x 0x%08x\n", offset, ch_peri_read_nb(gpio_register(offset)));
  std::printf("pull level17 %d\n", digitalRead(PIN));
  return 0;
}
