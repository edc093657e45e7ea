// The exchange's receive window and its search for the awaited texts, fed
// whatever the module may send: the window must hold exactly the newest bytes
// (checked against a plain copy of everything received), never write past its
// buffer (AddressSanitizer watches the storage), and an awaited text that
// fits the window must be found at the first byte that completes it, however
// much came before.
//
// Input: capacity selector, length of the first text, length of the second
// (0: none), repeat count of the lead-in and which text follows it, the two
// texts, then the lead-in.
#include <cstring>
#include <string>

#include "fuzz/fuzz_check.h"
#include "modem/receive_window.h"

namespace {

// The buffers of the exchanges: sendATcommand's and sendATcommand2's.
constexpr size_t EXCHANGE_BUFFER = 200;
constexpr size_t EXCHANGE2_BUFFER = 100;
constexpr size_t LONGEST_AWAITED = 32;
constexpr size_t MOST_REPEATS = 4;
// A full comparison with the reference every this many bytes, and at the end.
constexpr size_t FULL_CHECK_EVERY = 64;

size_t capacityFrom(uint8_t selector) {
  switch (selector % 4) {
    case 0: return EXCHANGE_BUFFER;
    case 1: return EXCHANGE2_BUFFER;
    default: return 1 + selector / 4;  // 1 to 64: tiny windows slide all the time
  }
}

// How many bytes of stream have arrived when text has first gone by (the
// search runs after each byte, so an empty text goes by with the first), or
// stream.size() + 1 when it never does.
size_t firstEndOf(const std::string& stream, const std::string& text) {
  const size_t at = stream.find(text);
  if (at == std::string::npos || stream.empty()) return stream.size() + 1;
  return text.empty() ? 1 : at + text.size();
}

// The window after the first count bytes of stream: exactly the newest of
// them, as many as it holds.
void checkAgainst(const ReceiveWindow& window, const std::string& stream, size_t count, bool full) {
  const size_t held = window.capacity() - 1;
  const size_t expected = count < held ? count : held;
  FUZZ_CHECK(window.received() == count);
  FUZZ_CHECK(window.length() == expected);
  FUZZ_CHECK(window.text()[window.length()] == '\0');
  if (expected == 0) return;
  const char* newest = stream.data() + count - expected;
  FUZZ_CHECK(window.text()[0] == newest[0]);
  FUZZ_CHECK(window.text()[expected - 1] == newest[expected - 1]);
  if (full) FUZZ_CHECK(memcmp(window.text(), newest, expected) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinput::Reader input(data, size);
  const size_t capacity = capacityFrom(input.byte());
  const size_t firstLength = input.byte() % (LONGEST_AWAITED + 1);
  const size_t secondLength = input.byte() % (LONGEST_AWAITED + 1);
  const uint8_t shape = input.byte();
  const size_t repeats = 1 + shape % MOST_REPEATS;
  const bool secondFollows = (shape & 0x80) != 0;
  const std::string first = input.text(firstLength);
  const std::string second = input.text(secondLength);
  const bool withSecond = secondLength > 0;
  const std::string leadIn = input.rest();

  std::string stream;
  for (size_t i = 0; i < repeats; ++i) stream += leadIn;
  stream += (secondFollows && withSecond) ? second : first;

  // Where the exchange must stop: the first byte after which what was
  // received ends with an awaited text that fits the window; the first text
  // wins when both end there.
  const size_t held = capacity - 1;
  const size_t never = stream.size() + 1;
  const size_t firstEnd = first.size() <= held ? firstEndOf(stream, first) : never;
  const size_t secondEnd = withSecond && second.size() <= held ? firstEndOf(stream, second) : never;
  int expectedMatch = 0;
  size_t expectedStop = stream.size();
  if (firstEnd != never && firstEnd <= secondEnd) {
    expectedMatch = 1;
    expectedStop = firstEnd;
  } else if (secondEnd != never) {
    expectedMatch = 2;
    expectedStop = secondEnd;
  }
  // What the stream guarantees: the text that closes it is found when it fits.
  const std::string& closing = (secondFollows && withSecond) ? second : first;
  if (closing.size() <= held && !stream.empty()) FUZZ_CHECK(expectedMatch != 0);

  // The exchange's loop, one byte at a time.
  ReceiveWindow window(capacity);
  int match = 0;
  size_t stop = stream.size();
  for (size_t i = 0; i < stream.size() && match == 0; ++i) {
    window.append(static_cast<unsigned char>(stream[i]));
    if (window.endsWith(first.c_str())) {
      match = 1;
    } else if (withSecond && window.endsWith(second.c_str())) {
      match = 2;
    }
    if (match != 0) stop = i + 1;
    checkAgainst(window, stream, i + 1, i % FULL_CHECK_EVERY == 0);
  }
  checkAgainst(window, stream, stop, true);
  FUZZ_CHECK(match == expectedMatch);
  FUZZ_CHECK(stop == expectedStop);

  // Emptied, the window starts over.
  window.clear();
  FUZZ_CHECK(window.length() == 0 && window.received() == 0 && window.text()[0] == '\0');
  return 0;
}
