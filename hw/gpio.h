// GPIO pins, by the chip's GPIO numbers.
#pragma once

#include <cstdint>

constexpr int LOW = 0;
constexpr int HIGH = 1;

// 32 bits wide whatever the enumerators: callers may pass other values, which
// the pin functions ignore (a mode) or take as least significant bit first.
enum Pinmode : int32_t { INPUT = 0, OUTPUT = 1 };
enum bcm2835SPIBitOrder : int32_t { LSBFIRST = 0, MSBFIRST = 1 };

// Function codes of a pin's 3-bit function select field.
constexpr uint8_t GPIO_FSEL_INPUT = 0;
constexpr uint8_t GPIO_FSEL_OUTPUT = 1;
constexpr uint8_t GPIO_FSEL_ALT0 = 4;

int raspberryPinNumber(int pin);
// Whether pinMode and digitalWrite act on the pin (they ignore the others).
bool gpioPinDriven(int pin);
// Whether digitalRead reads the pin (the driven ones but GPIO 14).
bool gpioPinReadable(int pin);
void ch_gpio_fsel(uint8_t pin, uint8_t mode);
void pinMode(int pin, Pinmode mode);
void digitalWrite(int pin, int value);
int digitalRead(int pin);
void digitalWriteSoft(int pin, int value);
uint8_t shiftIn(uint8_t dataPin, uint8_t clockPin, bcm2835SPIBitOrder order);
void shiftOut(uint8_t dataPin, uint8_t clockPin, bcm2835SPIBitOrder order, uint8_t value);
