// The accumulation of parseInt and parseFloat, fed the bytes the way the
// parsers read them (skip to a number, then add bytes while they continue
// it). UndefinedBehaviorSanitizer stops the run on a signed overflow or a
// float conversion out of range. The byte that ends a number must be one
// that cannot continue it (it stays in the input), and the value must equal
// a wide-integer reference: exact while it fits, saturated at the ends of
// int otherwise; parseFloat's value must be the kept digits times the scale
// of the kept fraction digits, bit for bit.
//
// Input: a mode byte (even: parseInt, odd: parseFloat), then the bytes that
// arrive.
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_check.h"
#include "hw/serial_parse.h"

namespace {

using serialparse::DecimalNumber;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The reference: the number's text, read as an integer in 64 bits, which
// cannot overflow since each digit is added only while the value fits int.
struct Reference {
  int value = 0;
  float floatValue = 0.0f;
};

Reference referenceOf(const std::string& number, bool withFraction) {
  const bool negative = !number.empty() && number[0] == '-';
  int64_t magnitude = 0;
  const int64_t limit = negative ? -static_cast<int64_t>(INT_MIN) : INT_MAX;
  bool inFraction = false;
  bool full = false;
  float scale = 1.0f;
  for (char c : number) {
    if (c == '.') {
      inFraction = true;
      continue;
    }
    if (!isDigit(c) || full) continue;
    int64_t next = magnitude * 10 + (c - '0');
    if (next > limit) {
      full = true;
      if (!inFraction) magnitude = limit;
      continue;
    }
    magnitude = next;
    if (inFraction) scale = static_cast<float>(static_cast<double>(scale) * 0.1);
  }
  Reference ref;
  ref.value = static_cast<int>(negative ? -magnitude : magnitude);
  float whole = static_cast<float>(ref.value);
  ref.floatValue = (withFraction && inFraction) ? whole * scale : whole;
  return ref;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinput::Reader input(data, size);
  const bool withFraction = (input.byte() & 1) != 0;
  const std::string stream = input.rest();

  // Skip to the start of a number.
  size_t at = 0;
  while (at < stream.size() && !DecimalNumber::starts(static_cast<unsigned char>(stream[at]))) {
    FUZZ_CHECK(stream[at] != '-' && !isDigit(stream[at]));
    ++at;
  }
  if (at == stream.size()) return 0;  // the parser is still waiting
  const size_t begin = at;

  DecimalNumber number(withFraction);
  do {
    number.add(static_cast<unsigned char>(stream[at++]));
  } while (at < stream.size() && number.continues(static_cast<unsigned char>(stream[at])));
  if (at == stream.size()) return 0;  // the number's end has not arrived yet

  // The byte left in the input cannot continue the number.
  const std::string text = stream.substr(begin, at - begin);
  const char left = stream[at];
  FUZZ_CHECK(!isDigit(left));
  if (withFraction && left == '.') FUZZ_CHECK(text.find('.') != std::string::npos);
  if (!withFraction) FUZZ_CHECK(text.find('.') == std::string::npos);
  FUZZ_CHECK(text.find('-', 1) == std::string::npos);

  const Reference ref = referenceOf(text, withFraction);
  if (withFraction) {
    const float got = number.floatValue();
    FUZZ_CHECK(memcmp(&got, &ref.floatValue, sizeof got) == 0);
  } else {
    FUZZ_CHECK(number.intValue() == ref.value);
  }
  return 0;
}
