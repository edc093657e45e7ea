// findUntil's matcher against a plain restart matcher written from its
// description: on the same pattern, terminator and bytes both must decide at
// the same byte with the same result. A find must really end with the
// pattern, and for a pattern whose first character does not come back later
// in it (where restarting loses nothing) the find must be the first
// occurrence.
//
// Input: pattern length, terminator length, the two texts, then the bytes
// that arrive.
#include <string>

#include "fuzz/fuzz_check.h"
#include "hw/serial_parse.h"

namespace {

constexpr size_t LONGEST_TEXT = 16;

// The outcome of findUntil on a stream: 1 found, 0 terminator or no
// decision; at is the count of bytes consumed.
struct Outcome {
  int result = 0;
  size_t at = 0;
};

// The matching as described: the pattern retries a breaking byte against
// its first character, the terminator drops it.
Outcome plainFindUntil(const std::string& pattern, const std::string& stop,
                       const std::string& stream) {
  Outcome outcome;
  size_t p = 0;
  size_t s = 0;
  for (size_t i = 0; i < stream.size(); ++i) {
    const char c = stream[i];
    outcome.at = i + 1;
    if (c != pattern[p]) p = 0;
    if (c == pattern[p]) {
      ++p;
      if (p == pattern.size()) {
        outcome.result = 1;
        return outcome;
      }
    }
    if (!stop.empty()) {
      if (c == stop[s]) {
        ++s;
        if (s == stop.size()) return outcome;
      } else {
        s = 0;
      }
    }
  }
  outcome.at = stream.size();
  return outcome;
}

// findUntil's loop over the matcher, without the port and the clock.
Outcome matcherFindUntil(const std::string& pattern, const std::string& stop,
                         const std::string& stream) {
  using serialparse::TextMatch;
  TextMatch patternMatch(pattern.c_str(), pattern.size(), TextMatch::RETRY_FIRST);
  TextMatch stopMatch(stop.c_str(), stop.size(), TextMatch::DROP_BYTE);
  Outcome outcome;
  for (size_t i = 0; i < stream.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(stream[i]);
    outcome.at = i + 1;
    if (patternMatch.step(byte)) {
      outcome.result = 1;
      return outcome;
    }
    if (stopMatch.step(byte)) return outcome;
    FUZZ_CHECK(patternMatch.position < pattern.size());
    FUZZ_CHECK(stop.empty() || stopMatch.position < stop.size());
  }
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinput::Reader input(data, size);
  const size_t patternLength = 1 + input.byte() % LONGEST_TEXT;
  const size_t stopLength = input.byte() % (LONGEST_TEXT + 1);
  const std::string pattern = input.text(patternLength);
  const std::string stop = input.text(stopLength);
  const std::string stream = input.rest();
  if (pattern.empty()) return 0;  // findUntil answers 1 before any matching

  const Outcome plain = plainFindUntil(pattern, stop, stream);
  const Outcome matcher = matcherFindUntil(pattern, stop, stream);
  FUZZ_CHECK(matcher.result == plain.result);
  FUZZ_CHECK(matcher.at == plain.at);

  if (matcher.result == 1) {
    FUZZ_CHECK(matcher.at >= pattern.size());
    FUZZ_CHECK(stream.compare(matcher.at - pattern.size(), pattern.size(), pattern) == 0);
  }
  if (pattern.find(pattern[0], 1) == std::string::npos && stop.empty()) {
    const size_t first = stream.find(pattern);
    if (first == std::string::npos) {
      FUZZ_CHECK(matcher.result == 0);
    } else {
      FUZZ_CHECK(matcher.result == 1 && matcher.at == first + pattern.size());
    }
  }
  return 0;
}
