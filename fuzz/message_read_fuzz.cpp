// The bounded buffer of the stored message's read: whatever follows "+CMGR:",
// however long, the read must end at the first final result (a line end,
// then "OK" on a line of its own: "OK" inside the text does not end it) and
// hold the newest 199 bytes up to it (a NUL from the module ends the text
// early), and never write past its 200 bytes.
//
// Input: the bytes that follow "+CMGR:".
#include <cstring>
#include <string>

#include "fuzz/fuzz_check.h"
#include "modem/receive_window.h"

namespace {

// As in the read: 200 bytes, NUL included.
constexpr size_t READ_BUFFER = 200;
constexpr char END_OF_ANSWER[] = "\r\n\r\nOK\r\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string answer(reinterpret_cast<const char*>(data), size);

  ReceiveWindow message(READ_BUFFER);
  size_t taken = 0;
  bool ended = false;
  while (!ended && taken < answer.size()) {
    message.append(static_cast<unsigned char>(answer[taken++]));
    ended = message.endsWith(END_OF_ANSWER);
  }

  const size_t okAt = answer.find(END_OF_ANSWER);
  FUZZ_CHECK(ended == (okAt != std::string::npos));
  if (!ended) return 0;  // the read goes on waiting, or gives up on silence
  const size_t end = okAt + strlen(END_OF_ANSWER);
  FUZZ_CHECK(taken == end);  // the bytes after the answer stay in the port

  const size_t held = READ_BUFFER - 1;
  const size_t from = end > held ? end - held : 0;
  std::string expected = answer.substr(from, end - from);
  expected = expected.substr(0, expected.find('\0'));
  const char* printed = message.text();
  FUZZ_CHECK(strlen(printed) <= held);
  FUZZ_CHECK(printed == expected);
  return 0;
}
