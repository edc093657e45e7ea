// Timed reads and number parsing on the serial port. The timed reads poll
// without sleeping, one byte per pass, and give up once more process CPU time
// than readTimeout microseconds has gone by: the polling itself is what makes
// that clock advance. The parsers wait through peek() as long as it takes.
#include <time.h>

#include <cstdint>
#include <cstring>

#include "hw/platform.h"
#include "hw/serial.h"
#include "hw/serial_parse.h"

namespace {

constexpr int64_t MICROS_PER_SECOND = 1000000;
constexpr long NANOS_PER_MICRO = 1000;
constexpr long NANOS_PER_SECOND = 1000000000;

}  // namespace

void SerialPi::setTimeout(long limit) { readTimeout = limit; }

timespec SerialPi::timeDiff(timespec from, timespec to) {
  timespec difference{};
  if (to.tv_nsec < from.tv_nsec) {
    difference.tv_sec = to.tv_sec - from.tv_sec - 1;
    difference.tv_nsec = to.tv_nsec + NANOS_PER_SECOND - from.tv_nsec;
  } else {
    difference.tv_sec = to.tv_sec - from.tv_sec;
    difference.tv_nsec = to.tv_nsec - from.tv_nsec;
  }
  return difference;
}

void SerialPi::startTimedRead() { board_clock(CLOCK_PROCESS_CPUTIME_ID, &readStart); }

bool SerialPi::timedReadIsOver() {
  board_clock(CLOCK_PROCESS_CPUTIME_ID, &readNow);
  timespec elapsed = timeDiff(readStart, readNow);
  // In 64 bits: the seconds in microseconds do not fit a 32-bit long.
  int64_t micros = static_cast<int64_t>(elapsed.tv_sec) * MICROS_PER_SECOND +
                   elapsed.tv_nsec / NANOS_PER_MICRO;
  return micros > readTimeout;
}

bool SerialPi::takeWaitingByte(unsigned char& byte) {
  return available() > 0 && takeByte(byte);
}

int SerialPi::readBytes(char* dest, int wanted) {
  startTimedRead();
  int count = 0;
  if (wanted <= 0) return 0;
  for (;;) {
    unsigned char byte;
    if (takeWaitingByte(byte)) dest[count++] = static_cast<char>(byte);
    if (timedReadIsOver() || count == wanted) return count;
  }
}

int SerialPi::readBytesUntil(char stop, char* dest, int wanted) {
  startTimedRead();
  int count = 0;
  if (wanted < 0) return 0;
  // Anything but the stop byte, so that the loop does not end before a byte
  // has come.
  unsigned char stopByte = static_cast<unsigned char>(stop);
  unsigned char last = static_cast<unsigned char>(stopByte + 1);
  for (;;) {
    if (count == wanted || last == stopByte) return count;
    unsigned char byte;
    if (takeWaitingByte(byte)) {
      dest[count++] = static_cast<char>(byte);
      last = byte;
    }
    if (timedReadIsOver()) return count;
  }
}

int SerialPi::find(const char* pattern) { return findUntil(pattern, nullptr); }

int SerialPi::findUntil(const char* pattern, const char* stopText) {
  using serialparse::TextMatch;
  TextMatch patternMatch(pattern, strlen(pattern), TextMatch::RETRY_FIRST);
  TextMatch stopMatch(stopText, stopText ? strlen(stopText) : 0, TextMatch::DROP_BYTE);
  startTimedRead();
  if (patternMatch.length == 0) return 1;
  for (;;) {
    unsigned char byte;
    if (takeWaitingByte(byte)) {
      // The pattern first: a byte that completes both is a find.
      if (patternMatch.step(byte)) return 1;
      if (stopMatch.step(byte)) return 0;
    }
    if (timedReadIsOver()) return 0;
  }
}

void SerialPi::readNumber(serialparse::DecimalNumber& number) {
  unsigned char skipped;
  unsigned char byte = static_cast<unsigned char>(peek());
  while (!serialparse::DecimalNumber::starts(byte)) {
    takeByte(skipped);
    byte = static_cast<unsigned char>(peek());
  }
  do {
    number.add(byte);
    takeByte(skipped);
    // Waits for the byte after the number: only it tells where the number
    // ends, and it stays in the input.
    byte = static_cast<unsigned char>(peek());
  } while (number.continues(byte));
}

int SerialPi::parseInt() {
  serialparse::DecimalNumber number(false);
  readNumber(number);
  return number.intValue();
}

float SerialPi::parseFloat() {
  serialparse::DecimalNumber number(true);
  readNumber(number);
  return number.floatValue();
}
