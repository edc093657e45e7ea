// The kernel path's uses of each device, twice, for a board that lacks some
// of them: what a transfer, an exchange and a read give, one line each.
#include <cstdio>

#include "hw/hw.h"

int main() {
  constexpr unsigned char MEMORY = 0x50;
  constexpr int PIN = 17;
  for (int round = 0; round < 2; ++round) {
    Wire.begin();
    Wire.beginTransmission(MEMORY);
    const char bytes[2] = {0, 1};
    printf("i2c %u\n", Wire.write(bytes, 2));
    SPI.begin();
    printf("spi %u\n", SPI.transfer(0x5A));
    pinMode(PIN, INPUT);
    printf("pin %d\n", digitalRead(PIN));
  }
  return 0;
}
