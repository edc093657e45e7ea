// The virtual module's command line parser, fed whatever a host may write:
// bytes of any value, lines of any length, in pieces, with time passing
// between them. It must not crash or corrupt memory, must come to rest once
// time has passed, and what it sends must stay bounded by what it was sent:
// its echo, the prompts of a message text, and answers of bounded size:
// every byte of a line can be a basic command (ATIIII...), and every
// extended command after a semicolon can be a listing of the store.
//
// Input: a settings byte, then pieces of [length][milliseconds to pass][bytes].
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "sim/modem/gsm_module.h"

namespace {

constexpr uint64_t NS_PER_MS = 1000000;
// The largest answer to one command (a listing of the whole SIM store or
// phone book is the longest), and the most that a byte of input can bring
// back: its echo or the prompt after a CR inside a message text, and the
// answer of a basic command of one letter (AT&V is the longest).
constexpr size_t LONGEST_ANSWER = 16384;
constexpr size_t PER_INPUT_BYTE = 256;
// Enough time for everything scheduled to have happened: boot, registration,
// a message's send.
constexpr uint64_t SETTLE_NS = 60000 * NS_PER_MS;
constexpr int SETTLE_STEPS = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinput::Reader input(data, size);
  const uint8_t setup = input.byte();

  hwsim::ModemSettings settings;
  settings.powered = (setup & 1) == 0;
  settings.echo = (setup & 2) == 0;
  settings.sim_present = (setup & 4) == 0;
  static const int states[] = {0, 1, 3, 5};
  settings.registration = states[(setup >> 3) & 3];
  if (setup & 0x20) settings.timing.byte_ns = 0;  // bursts
  if (setup & 0x40) {
    hwsim::StoredSms message;
    message.sender = "+31612345678";
    message.timestamp = "26/12/22,10:15:00+04";
    message.text = "Hi";
    settings.sms.push_back(message);
  }

  uint64_t now = 1;
  hwsim::GsmModule module(settings, [&now] { return now; });

  std::string sent;
  size_t listings = 0;  // lines, commands after a semicolon, and A/ repeats
  size_t out = 0;
  for (;;) {
    const size_t length = input.byte();
    const uint64_t pass_ms = input.byte();
    std::string bytes = input.bytes(length);
    if (bytes.empty() && pass_ms == 0) break;
    if (setup & 0x80 && !bytes.empty()) module.power_key(bytes[0] & 1);
    module.receive(bytes);
    sent += bytes;
    for (char c : bytes) listings += c == '\r' || c == ';' || c == '/';
    now += pass_ms * NS_PER_MS;
    out += module.transmit().size();
    FUZZ_CHECK(out <= PER_INPUT_BYTE * sent.size() + LONGEST_ANSWER * (listings + 1));
  }
  for (int i = 0; i < SETTLE_STEPS; ++i) {
    now += SETTLE_NS;
    module.power_key(0);
    out += module.transmit().size();
  }
  FUZZ_CHECK(out <= PER_INPUT_BYTE * sent.size() + LONGEST_ANSWER * (listings + 2));
  FUZZ_CHECK(module.next_due_ns() > now);  // nothing overdue: it has come to rest
  FUZZ_CHECK(module.received() == sent);
  return 0;
}
