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

  // GPIO 2 and 3 to the controller; the byte time from its divider.
  void begin();
  // The slave address, kept for every later transfer (reads too).
  void beginTransmission(unsigned char address);
  void write(char byte);
  // Sends len bytes in one transfer; a reason code. len 0 addresses the
  // slave and sends nothing; above 65535 nothing starts (I2C_DATA_LEFT).
  uint8_t write(const char* buf, unsigned int len);
  // GPIO 2 and 3 back to inputs; sends nothing.
  void endTransmission();
  // The slave address, and the count that read(char*) asks for.
  void requestFrom(unsigned char address, int count);
  // One byte; 0 when none arrives.
  uint8_t read();
  // read_count bytes in one transfer; a reason code. A count outside 1 to
  // 65535 (0 before any requestFrom) starts nothing (I2C_DATA_LEFT).
  uint8_t read(char* buf);
  // Writes cmd[0], then reads len bytes after a repeated start; a reason
  // code. len outside 1 to 65535 starts nothing (I2C_DATA_LEFT).
  uint8_t read_rs(char* cmd, char* buf, unsigned int len);
  // Polls the controller for DONE, 50 times 1 ms apart; prints a line if
  // it never shows.
  void wait_i2c_done();

  int mem_fd;
  int byte_time_us;
  int read_count;
};

extern WirePi Wire;
