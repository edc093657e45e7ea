/*
 * Reads a 12-bit signed value from register 0 of an I2C device; a failed transfer leaves the
 * result untouched.
 */
#include "thermometer.h"

#include "hw/hw.h"

namespace {
constexpr char TEMPERATURE_REGISTER = 0x00;
constexpr int VALUE_BITS = 12;
constexpr int LOW_BITS = 4;  // in the second byte's upper half
}  // namespace

bool readTemperature(unsigned char address, int& sixteenths) {
  Wire.begin();
  Wire.beginTransmission(address);
  char reg = TEMPERATURE_REGISTER;
  char bytes[2] = {0, 0};
  if (Wire.read_rs(&reg, bytes, 2) != I2C_OK) return false;
  int raw = (static_cast<unsigned char>(bytes[0]) << LOW_BITS) |
            (static_cast<unsigned char>(bytes[1]) >> LOW_BITS);
  // Bit 11 is the sign: bytes E7 00 give 0xE70, 3696, and 3696 - 4096 = -400.
  if (raw & (1 << (VALUE_BITS - 1))) raw -= 1 << VALUE_BITS;
  sixteenths = raw;
  return true;
}
