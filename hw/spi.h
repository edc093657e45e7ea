// The SPI master on SPI0 (GPIO 7, 8 chip selects; 9 MISO; 10 MOSI; 11 clock).
#pragma once

class SPIPi {
 public:
  SPIPi();

  void begin();
  void end();
  void setBitOrder(unsigned char order);
  void setClockDivider(unsigned short divider);
  void setDataMode(unsigned char mode);
  unsigned char transfer(unsigned char value);
  void transfernb(char* tx, char* rx, unsigned int len);
  void chipSelect(unsigned char chip);
  void setChipSelectPolarity(unsigned char chip, unsigned char level);
};

extern SPIPi SPI;
