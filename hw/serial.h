// The serial port: the Pi's UART, /dev/ttyAMA0, through the terminal interface.
#pragma once

#include <signal.h>
#include <termios.h>
#include <time.h>

#include <cstdint>

namespace serialparse {
struct DecimalNumber;
}

enum Representation { BIN = 0, OCT = 1, DEC = 2, HEX = 3, BYTE = 4 };

// Whether begin(baud) sets the line to exactly that rate: the rates of its
// table, 50 to 230400 (any other rate gives 230400).
bool serialRateSupported(int baud);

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

  // The idle pass of a loop that watches the line until a byte comes or its
  // time runs out: sleeps until input is waiting or millis() reads
  // untilMillis, whichever is first, and at once returns when either is so
  // already. With during, the signal mask while it sleeps (as ppoll takes
  // it), so that a caller that holds signals back while it looks at a flag
  // still wakes for them. True when input is waiting.
  bool waitForInput(uint32_t untilMillis, const sigset_t* during = nullptr);

  // Numeric printing. Digit texts come from malloc, and the caller of a
  // conversion frees them. 0 is "0" in every base. BYTE in println sends the
  // low 8 bits as a raw byte, then CR LF; a form outside the table sends
  // nothing, and so does a conversion that cannot get memory. Floats are
  // written with `digits` decimals (fewer than 0 count as 0).
  void print(unsigned char number, Representation form);
  void println(int number, Representation form);
  void print(float number, int digits);
  void println(float number, int digits);
  char* int2bin(int number);
  char* int2hex(int number);
  char* int2oct(int number);

  // Timed reads (limit in microseconds of process CPU time) and parsers.
  // readBytesUntil with a negative `wanted` reads nothing and returns 0.
  // The parsers wait for input as long as it takes and leave the byte that
  // ends the number in the input. A number too large for int saturates:
  // parseInt gives 2147483647 or -2147483648, and parseFloat keeps the
  // integer part at that limit and drops the fraction digits that no longer
  // fit into its 32-bit accumulator.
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

  // The frame of every timed read: the clock starts, and after each pass
  // it tells whether the limit has passed. A pass takes a byte only when
  // available() reports one, so it never waits.
  void startTimedRead();
  bool timedReadIsOver();
  bool takeWaitingByte(unsigned char& byte);

  // Skips input up to the start of a number and reads the number, looking
  // ahead with peek().
  void readNumber(serialparse::DecimalNumber& number);

  int peekedByte = -1;        // the byte peek() looked at, until it is taken
};

extern SerialPi Serial;
