// The serial port: the Pi's UART, /dev/ttyAMA0, through the terminal interface.
#pragma once

#include <termios.h>
#include <time.h>

#include <cstdint>

enum Representation { BIN = 0, OCT = 1, DEC = 2, HEX = 3, BYTE = 4 };

class SerialPi {
 public:
  SerialPi();

  void begin(int baud);
  void end();

  void print(const char* msg);
  void print(char chr);
  void println(const char* msg);
  void println(char chr);
  int write(unsigned char octet);
  int write(const char* msg);
  int write(char* bytes, int amount);

  int available();
  int read();
  int peek();
  void flush();

  // Numeric printing.
  void print(unsigned char number, Representation form);
  void println(int number, Representation form);
  void print(float number, int digits);
  void println(float number, int digits);
  char* int2bin(int number);
  char* int2hex(int number);
  char* int2oct(int number);

  // Timed reads (limit in microseconds of process CPU time) and parsers.
  void setTimeout(long limit);
  timespec timeDiff(timespec from, timespec to);
  int readBytes(char* dest, int wanted);
  int readBytesUntil(char stop, char* dest, int wanted);
  int find(const char* pattern);
  int findUntil(const char* pattern, const char* stopText);
  int parseInt();
  float parseFloat();

  int portFd = -1;            // no device until begin()
  int modemLines = 0;
  const char* devicePath;
  unsigned char lastByte = 0;
  termios portOptions{};
  speed_t portSpeed = 0;
  long readTimeout;
  timespec readStart{};
  timespec readNow{};

 private:
  // Takes one byte of input: the byte peek() looked at first, else one read.
  // Returns false when nothing could be read.
  bool takeByte(unsigned char& byte);

  int peekedByte = -1;        // the byte peek() looked at, until it is taken
};

extern SerialPi Serial;
