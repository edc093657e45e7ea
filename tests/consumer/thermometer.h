// A temperature sensor on the I2C bus: its register 0x00 holds the
// temperature in sixteenths of a degree Celsius, a 12-bit two's complement
// number left-aligned in two bytes (the upper eight bits first).
#pragma once

// Reads the sensor at a 7-bit address: true and the temperature in
// sixteenths of a degree, or false when the sensor does not answer.
bool readTemperature(unsigned char address, int& sixteenths);
