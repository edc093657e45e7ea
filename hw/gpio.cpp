// GPIO pins through the GPIO register block mapped at start-up; on the
// kernel path each call goes to hw/gpio_kernel.cpp instead.
#include "hw/gpio.h"

#include <sys/mman.h>

#include "hw/board.h"
#include "hw/clock.h"
#include "hw/hw_path.h"
#include "hw/kernel_devices.h"
#include "hw/platform.h"

namespace {

// Register map of the GPIO block, in 32-bit words.
constexpr unsigned GPFSEL0 = 0x00 / 4;  // function select 0..2: 10 pins each
constexpr unsigned GPSET0 = 0x1C / 4;   // writing 1 in bit n drives GPIO n high
constexpr unsigned GPCLR0 = 0x28 / 4;   // writing 1 in bit n drives GPIO n low
constexpr unsigned GPLEV0 = 0x34 / 4;   // bit n is the level of GPIO n

constexpr unsigned PINS_PER_FSEL = 10;
constexpr unsigned FSEL_BITS = 3;
constexpr uint32_t FSEL_MASK = 7;

// The pins that pinMode and digitalWrite act on; digitalRead all but 14.
constexpr int SUPPORTED_PINS[] = {4, 6, 8, 9, 10, 11, 14, 17, 18, 21, 22, 23, 24, 25, 27};
constexpr int PIN_WITHOUT_READ = 14;

// A ramp of digitalWriteSoft: passes of periods of writes.
constexpr int SOFT_PASSES = 7;
constexpr int SOFT_PERIODS = 32;
constexpr int SOFT_WRITES_PER_PERIOD = 32;

bool supported(int pin) {
  for (int p : SUPPORTED_PINS) {
    if (p == pin) return true;
  }
  return false;
}

// The register block, or null when start-up could not map it: the pin
// functions then touch nothing.
volatile uint32_t* gpioRegs() { return gpio.regs; }

volatile uint32_t* fselRegister(volatile uint32_t* regs, int pin) {
  return regs + GPFSEL0 + pin / PINS_PER_FSEL;
}

unsigned fselShift(int pin) { return FSEL_BITS * (pin % PINS_PER_FSEL); }

}  // namespace

int raspberryPinNumber(int pin) { return pin; }

bool gpioPinDriven(int pin) { return supported(pin); }

bool gpioPinReadable(int pin) { return supported(pin) && pin != PIN_WITHOUT_READ; }

void ch_gpio_fsel(uint8_t pin, uint8_t mode) {
  if (gpio.map_base == nullptr || gpio.map_base == MAP_FAILED) return;
  auto* regs = static_cast<volatile uint32_t*>(gpio.map_base);
  unsigned shift = fselShift(pin);
  ch_peri_set_bits(fselRegister(regs, pin), static_cast<uint32_t>(mode) << shift, FSEL_MASK << shift);
}

void pinMode(int pin, Pinmode mode) {
  int n = raspberryPinNumber(pin);
  if (hwKernelPath()) {
    kernel_path::pinMode(n, mode);
    return;
  }
  volatile uint32_t* regs = gpioRegs();
  if (!regs || !supported(n)) return;
  volatile uint32_t* fsel = fselRegister(regs, n);
  unsigned shift = fselShift(n);
  if (mode == OUTPUT) {
    // Through input first: the field is cleared, then the output code set,
    // in two read-modify-write cycles.
    mmio_write(fsel, mmio_read(fsel) & ~(FSEL_MASK << shift));
    mmio_write(fsel, mmio_read(fsel) | (static_cast<uint32_t>(GPIO_FSEL_OUTPUT) << shift));
  } else if (mode == INPUT) {
    mmio_write(fsel, mmio_read(fsel) & ~(FSEL_MASK << shift));
  }
}

void digitalWrite(int pin, int value) {
  int n = raspberryPinNumber(pin);
  volatile uint32_t* regs = gpioRegs();
  if (hwKernelPath()) {
    kernel_path::digitalWrite(n, value);
  } else if (regs && supported(n)) {
    if (value == HIGH) {
      mmio_write(regs + GPSET0, 1u << n);
    } else if (value == LOW) {
      mmio_write(regs + GPCLR0, 1u << n);
    }
  }
  delayMicroseconds(1);
}

int digitalRead(int pin) {
  int n = raspberryPinNumber(pin);
  if (hwKernelPath()) return kernel_path::digitalRead(n);
  volatile uint32_t* regs = gpioRegs();
  // GPIO 14 and pins outside the table read as low.
  if (!regs || !supported(n) || n == PIN_WITHOUT_READ) return LOW;
  return (mmio_read(regs + GPLEV0) & (1u << n)) ? HIGH : LOW;
}

void digitalWriteSoft(int pin, int value) {
  int target = value == HIGH ? HIGH : LOW;
  int other = target == HIGH ? LOW : HIGH;
  for (int pass = 0; pass < SOFT_PASSES; ++pass) {
    for (int period = 1; period <= SOFT_PERIODS; ++period) {
      for (int write = 0; write < SOFT_WRITES_PER_PERIOD; ++write) {
        digitalWrite(pin, write < period ? target : other);
      }
    }
  }
  digitalWrite(pin, target);
}

uint8_t shiftIn(uint8_t dataPin, uint8_t clockPin, bcm2835SPIBitOrder order) {
  uint8_t result = 0;
  for (int step = 0; step < 8; ++step) {
    int bit = order == MSBFIRST ? 7 - step : step;
    digitalWrite(clockPin, HIGH);
    if (digitalRead(dataPin) == HIGH) result |= static_cast<uint8_t>(1u << bit);
    digitalWrite(clockPin, LOW);
  }
  return result;
}

void shiftOut(uint8_t dataPin, uint8_t clockPin, bcm2835SPIBitOrder order, uint8_t value) {
  for (int step = 0; step < 8; ++step) {
    int bit = order == MSBFIRST ? 7 - step : step;
    digitalWrite(dataPin, (value & (1u << bit)) ? HIGH : LOW);
    digitalWrite(clockPin, HIGH);
    digitalWrite(clockPin, LOW);
  }
}
