// Analog input through the 8-channel 12-bit converter at I2C address 8.
#include "hw/analog.h"

#include <cstdint>

#include "hw/i2c.h"

namespace {

constexpr unsigned char ADC_ADDRESS = 0x08;
constexpr int ADC_CHANNELS = 8;

// Command byte per channel: single-ended (bit 7), converter and reference on
// (bits 3 and 2), the input select in bits 6 to 4.
constexpr unsigned char ADC_COMMAND[ADC_CHANNELS] = {0xDC, 0x9C, 0xCC, 0x8C, 0xAC, 0xEC, 0xBC, 0xFC};

// The answer: 12 bits left-aligned in two bytes, the upper eight first.
constexpr unsigned ADC_ANSWER_BYTES = 2;
constexpr int ADC_LOW_BITS = 4;
constexpr int ADC_FULL_SCALE = 4095;
constexpr int READING_FULL_SCALE = 1023;

constexpr int NO_READING = -1;

}  // namespace

int analogRead(int channel) {
  if (channel < 0 || channel >= ADC_CHANNELS) return NO_READING;
  char command = static_cast<char>(ADC_COMMAND[channel]);
  char reading[ADC_ANSWER_BYTES] = {0, 0};
  Wire.begin();
  Wire.beginTransmission(ADC_ADDRESS);
  // The same exchange twice; the second reading counts. A failed exchange
  // can leave its own command byte in the buffer (it stays in the FIFO when
  // the converter does not acknowledge, and the drain takes it), so when the
  // second fails the first reading stands whole.
  uint8_t first = Wire.read_rs(&command, reading, ADC_ANSWER_BYTES);
  char first_reading[ADC_ANSWER_BYTES] = {reading[0], reading[1]};
  uint8_t second = Wire.read_rs(&command, reading, ADC_ANSWER_BYTES);
  if (second != I2C_OK) {
    if (first != I2C_OK) return NO_READING;
    reading[0] = first_reading[0];
    reading[1] = first_reading[1];
  }
  int value = static_cast<uint8_t>(reading[0]) * (1 << ADC_LOW_BITS) +
              (static_cast<uint8_t>(reading[1]) >> ADC_LOW_BITS);
  return value * READING_FULL_SCALE / ADC_FULL_SCALE;
}
