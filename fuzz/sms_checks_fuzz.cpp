// The checks of dial strings and message texts against what could break out
// of a command line. An accepted number holds none of CR, LF, ';', '"', 26
// and 27, is 1 to the longest characters, fits the dial line and the
// message header line uncut, and is accepted exactly when a plain reading of
// the rule accepts it; an accepted text holds neither 26 nor 27.
//
// Input: a mode byte (which check, which longest), then the number or text.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_check.h"
#include "modem/sms_checks.h"

namespace {

// Room of the command lines: "ATD" + number + ";" for 27 characters, and
// "AT+CMGS=\"" + number + "\"" for 20, each with its NUL.
constexpr size_t DIAL_NUMBER_MAX = 27;
constexpr size_t MESSAGE_NUMBER_MAX = 20;
constexpr size_t DIAL_LINE = 32;
constexpr size_t HEADER_LINE = 31;
constexpr char LINE_BREAKERS[] = "\r\n;\"\x1a\x1b";

bool plainDialString(const std::string& number, size_t longest) {
  if (number.empty() || number.size() > longest) return false;
  for (size_t i = 0; i < number.size(); ++i) {
    const char c = number[i];
    if (std::string("0123456789*#").find(c) != std::string::npos) continue;
    if (c == '+' && i == 0) continue;
    return false;
  }
  return true;
}

bool fitsLine(const char* format, const char* number, size_t room) {
  char line[64];
  int length = snprintf(line, sizeof line, format, number);
  return length >= 0 && static_cast<size_t>(length) < room;
}

void dialString(const std::string& number, size_t longest) {
  std::unique_ptr<char[]> copy(new char[number.size() + 1]);
  memcpy(copy.get(), number.c_str(), number.size() + 1);
  const bool accepted = smschecks::isDialString(copy.get(), longest);
  const std::string text = copy.get();  // up to the first NUL, as the check sees it
  FUZZ_CHECK(accepted == plainDialString(text, longest));
  if (!accepted) return;
  FUZZ_CHECK(text.size() >= 1 && text.size() <= longest);
  FUZZ_CHECK(text.find_first_of(LINE_BREAKERS) == std::string::npos);
  if (longest <= DIAL_NUMBER_MAX) FUZZ_CHECK(fitsLine("ATD%s;", text.c_str(), DIAL_LINE));
  if (longest <= MESSAGE_NUMBER_MAX) {
    FUZZ_CHECK(fitsLine("AT+CMGS=\"%s\"", text.c_str(), HEADER_LINE));
  }
}

void messageText(const std::string& bytes) {
  std::unique_ptr<char[]> copy(new char[bytes.size() + 1]);
  memcpy(copy.get(), bytes.c_str(), bytes.size() + 1);
  const bool accepted = smschecks::isMessageText(copy.get());
  const std::string text = copy.get();
  const bool breaks = text.find(static_cast<char>(smschecks::END_OF_MESSAGE)) != std::string::npos ||
                      text.find(static_cast<char>(smschecks::CANCEL_MESSAGE)) != std::string::npos;
  FUZZ_CHECK(accepted == !breaks);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinput::Reader input(data, size);
  const uint8_t mode = input.byte();
  const std::string rest = input.rest();
  switch (mode % 4) {
    case 0: dialString(rest, DIAL_NUMBER_MAX); break;
    case 1: dialString(rest, MESSAGE_NUMBER_MAX); break;
    case 2: dialString(rest, mode / 4); break;  // any longest, 0 to 63
    default: messageText(rest); break;
  }
  FUZZ_CHECK(!smschecks::isDialString(nullptr, DIAL_NUMBER_MAX));
  FUZZ_CHECK(!smschecks::isMessageText(nullptr));
  return 0;
}
