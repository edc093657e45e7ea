// The same GPIO work on whichever board it is built for, one "name value"
// line each, so that the simulated board and another model of the chip (the
// Pi build under emulation) can be compared line by line.
#include <cstdio>

#include "hw/hw.h"

namespace {

uint32_t fselField(int pin) {
  uint32_t reg = ch_peri_read_nb(gpio.regs + pin / 10);
  return (reg >> (3 * (pin % 10))) & 7;
}

int levelBit(int pin) { return (ch_peri_read_nb(gpio.regs + 0x34 / 4) >> pin) & 1; }

void report(const char* step, int pin) {
  printf("%s fsel=%u level=%d read=%d\n", step, fselField(pin), levelBit(pin), digitalRead(pin));
}

}  // namespace

int main() {
  printf("probe rev %d\n", getBoardRev());
  if (!gpio.regs) {
    printf("probe no-gpio\n");
    return 1;
  }

  pinMode(17, OUTPUT);
  report("out17", 17);
  digitalWrite(17, HIGH);
  report("out17-high", 17);
  digitalWrite(17, LOW);
  report("out17-low", 17);

  pinMode(27, OUTPUT);
  digitalWrite(27, HIGH);
  report("out27-high", 27);
  pinMode(27, INPUT);
  report("in27-after-high", 27);
  digitalWrite(27, LOW);

  // An input pin that nothing drives, after its output latch was set.
  pinMode(22, INPUT);
  digitalWrite(22, HIGH);
  report("in22-latch-high", 22);
  digitalWrite(22, LOW);
  report("in22-latch-low", 22);

  // Pins outside the table are left alone.
  uint32_t fsel0 = ch_peri_read_nb(gpio.regs);
  pinMode(5, OUTPUT);
  printf("unsupported5 unchanged=%d\n", ch_peri_read_nb(gpio.regs) == fsel0 ? 1 : 0);

  ch_gpio_fsel(24, GPIO_FSEL_ALT0);
  printf("fsel24-alt0 fsel=%u\n", fselField(24));
  ch_gpio_fsel(24, GPIO_FSEL_INPUT);
  printf("fsel24-input fsel=%u\n", fselField(24));

  uint8_t sampled = shiftIn(23, 18, MSBFIRST);
  printf("shiftin-undriven 0x%02x\n", sampled);
  printf("probe done\n");
  return 0;
}
