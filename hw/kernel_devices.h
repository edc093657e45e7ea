// The kernel path: the pins through the GPIO character device (uAPI v2 of
// linux/gpio.h), I2C through i2c-dev (/dev/i2c-1), SPI through spidev
// (/dev/spidev0.0 and 0.1). The public calls of gpio.h, i2c.h, spi.h and
// interrupts.h come here when the kernel path is in use (hw/hw_path.h).
#pragma once

#include <cstdint>

#include "hw/gpio.h"
#include "hw/interrupts.h"

namespace kernel_path {

// ---- GPIO (hw/gpio_kernel.cpp) ----

// Finds the pin chip by its label (pinctrl-bcm2835, pinctrl-bcm2711,
// pinctrl-rp1) among /dev/gpiochip*, and opens it. When none can be opened,
// says why once; the pin functions then touch nothing.
void startGpio();

void pinMode(int pin, Pinmode mode);
void digitalWrite(int pin, int value);
int digitalRead(int pin);

// The pin's line as an input that reports the mode's edges; its request's
// descriptor, which the watcher reads the events from, or -1 (said why).
int watchEdges(int pin, Digivalue mode);
// The pin's line back to a plain input.
void stopEdges(int pin);

// ---- I2C (hw/i2c_kernel.cpp): reason codes of hw/i2c.h ----

void i2cBegin();
void i2cAddress(unsigned char address);
uint8_t i2cWrite(const char* buf, unsigned int len);
uint8_t i2cRead(char* buf, int count);
uint8_t i2cReadRs(const char* cmd, char* buf, unsigned int len);

// ---- SPI (hw/spi_kernel.cpp) ----

void spiBegin();
void spiSetClockDivider(unsigned short divider);
void spiSetDataMode(unsigned char mode);
void spiChipSelect(unsigned char chip);
void spiSetChipSelectPolarity(unsigned char chip, unsigned char level);
unsigned char spiTransfer(unsigned char value);
void spiTransfernb(char* tx, char* rx, unsigned int len);

// The core clock that SPI0's divider divides, by the board's processor:
// 250 MHz on the BCM2835 family, 500 MHz on the BCM2711; the Pi 5's RP1
// clocks its SPI at 200 MHz.
uint32_t spiCoreClockHz();

}  // namespace kernel_path
