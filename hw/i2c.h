// The I2C master on BSC1 (GPIO 2 data, GPIO 3 clock).
#pragma once

#include <cstdint>

#include "hw/board.h"

// Reason codes of a transfer.
enum {
  I2C_OK = 0,
  I2C_NACK = 1,
  I2C_CLOCK_TIMEOUT = 2,
  I2C_DATA_LEFT = 4,
};

class WirePi {
 public:
  WirePi();

  int map_peripheral(bcm2835_peripheral* p);
  void unmap_peripheral(bcm2835_peripheral* p);

  void begin();
  void beginTransmission(unsigned char address);
  void write(char byte);
  uint8_t write(const char* buf, unsigned int len);
  void endTransmission();
  void requestFrom(unsigned char address, int count);
  uint8_t read();
  uint8_t read(char* buf);
  uint8_t read_rs(char* cmd, char* buf, unsigned int len);
  void wait_i2c_done();

  int mem_fd;
  int byte_time_us;
  int read_count;
};

extern WirePi Wire;
