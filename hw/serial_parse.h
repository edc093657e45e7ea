// The logic of the serial port's text matching and number parsing, kept apart
// from the port: pure functions of the bytes fed to them, used by findUntil,
// parseInt and parseFloat, and testable without any input.
#pragma once

#include <climits>
#include <cstddef>

namespace serialparse {

// How far a text has gone by in the input, one byte at a time. The matching
// restarts instead of backtracking, so a text whose beginning repeats inside
// it can be missed after a partial match (aab in aaab).
struct TextMatch {
  enum Restart {
    RETRY_FIRST,  // a byte that breaks a partial match is tried once more
                  // against the first character (findUntil's pattern)
    DROP_BYTE,    // the breaking byte is dropped (findUntil's terminator)
  };

  TextMatch(const char* text, size_t length, Restart restart)
      : text(text), length(length), restart(restart) {}

  // Feeds one byte; true when it completes the text, and matching starts
  // over. An empty text is never completed by a byte.
  bool step(unsigned char byte) {
    if (length == 0) return false;
    if (byte == at(position)) {
      ++position;
    } else {
      position = 0;
      if (restart == RETRY_FIRST && byte == at(0)) position = 1;
    }
    if (position < length) return false;
    position = 0;
    return true;
  }

  const char* text;
  size_t length;
  Restart restart;
  size_t position = 0;  // characters of text matched so far

 private:
  unsigned char at(size_t index) const { return static_cast<unsigned char>(text[index]); }
};

// Adds one decimal digit to a number whose sign is already known: value × 10
// plus the digit, or minus it for a negative number, so that both ends of int
// can be reached. The digit is 0 to 9. When the result would leave int, value stays as it is and
// the result is false.
inline bool accumulateDigit(int& value, int digit, bool negative) {
  constexpr int BASE = 10;
  if (negative) {
    // Integer division rounds towards zero, which is up for these negative
    // bounds and down for the positive ones: both tests are exact.
    if (value < (INT_MIN + digit) / BASE) return false;
    value = value * BASE - digit;
  } else {
    if (value > (INT_MAX - digit) / BASE) return false;
    value = value * BASE + digit;
  }
  return true;
}

// A decimal number as the parsers read it: an optional leading '-', digits
// and, for parseFloat, one '.' and more digits. The value is a 32-bit int in
// both; a fraction also keeps a float scale that each of its digits
// multiplies by 0.1 in double precision, stored back as float. So the result
// is the digits times the scale in float arithmetic, which is not always the
// float nearest to the text (3.14 gives 3.1399998664855957).
//
// Numbers too large for int saturate: an integer part past 2147483647 (or
// below -2147483648) gives that limit, and fraction digits that no longer fit
// are dropped together with every digit after them.
struct DecimalNumber {
  static constexpr char MINUS = '-';
  static constexpr char POINT = '.';

  explicit DecimalNumber(bool withFraction) : withFraction(withFraction) {}

  static bool isDigit(unsigned char byte) { return byte >= '0' && byte <= '9'; }

  // Whether a number begins at this byte; everything else is skipped, a
  // leading '.' too.
  static bool starts(unsigned char byte) { return byte == MINUS || isDigit(byte); }

  // Whether the byte after those added so far belongs to the number; the
  // first byte that does not is left in the input.
  bool continues(unsigned char byte) const {
    return isDigit(byte) || (withFraction && byte == POINT && !fraction);
  }

  // Adds the number's next byte: one that starts it, or one that continues it.
  void add(unsigned char byte) {
    constexpr double FRACTION_STEP = 0.1;
    if (byte == MINUS) {
      negative = true;
    } else if (byte == POINT) {
      fraction = true;
    } else if (!full) {
      if (!accumulateDigit(value, byte - '0', negative)) {
        full = true;
        if (!fraction) value = negative ? INT_MIN : INT_MAX;
      } else if (fraction) {
        scale = static_cast<float>(static_cast<double>(scale) * FRACTION_STEP);
      }
    }
  }

  int intValue() const { return value; }

  float floatValue() const {
    float whole = static_cast<float>(value);
    return fraction ? whole * scale : whole;
  }

  bool withFraction;
  bool negative = false;  // a leading '-' was added
  bool fraction = false;  // a '.' was added
  bool full = false;      // a digit no longer fitted into value
  int value = 0;          // the digits so far, with the sign
  float scale = 1.0f;     // 0.1 to the power of the fraction digits kept
};

}  // namespace serialparse
