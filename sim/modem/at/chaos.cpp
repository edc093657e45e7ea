// The hostile line of the virtual module, for soaks: what the module sends is
// split at random points with random pauses and gets unsolicited reports and
// random bytes put in, and between answers it sends more of both. Only the
// timing and the extra bytes are random; the answers stay whole and in order.
#include <algorithm>
#include <random>

#include "sim/modem/at/core.h"

namespace hwsim {
namespace {

// Pieces of what the module sends, and the pauses before some of them.
constexpr size_t LONGEST_PIECE = 32;
constexpr uint32_t LONGEST_PAUSE_MS = 30;
constexpr int PAUSE_PERCENT = 20;
// Extra bytes put into what the module sends.
constexpr int INSERT_PERCENT = 25;
constexpr size_t LONGEST_GARBAGE = 48;
// Far longer than any of the host's buffers.
constexpr size_t SHORTEST_FLOOD = 500;
constexpr size_t LONGEST_FLOOD = 4000;
constexpr int FLOOD_PERCENT = 3;
// Noise between answers, every so often.
constexpr uint32_t NOISE_EVERY_MS = 50;
constexpr uint32_t NOISE_SPREAD_MS = 700;

const char* const REPORTS[] = {
    "RING",         "+CMTI: \"SM\",3", "+CGREG: 1",    "+CREG: 2",
    "Call Ready",   "SMS Ready",       "NO CARRIER",   "+CPIN: READY",
    "+CGREG: 2,1,\"3AF2\",\"9AE1\"", "UNDER-VOLTAGE WARNNING",
};
// The bytes a line after a brown-out is full of, and the end of a message.
const char HOSTILE_BYTES[] = {'\x00', '\x1a', '\xff'};

}  // namespace

struct ModemCore::Chaos {
  explicit Chaos(uint32_t seed) : random(seed) {}

  size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); }
  bool chance(int percent) { return below(100) < static_cast<size_t>(percent); }

  std::string garbage(size_t shortest, size_t longest) {
    std::string bytes(shortest + below(longest - shortest + 1), '\0');
    for (char& c : bytes) c = static_cast<char>(below(256));
    for (char c : HOSTILE_BYTES) {
      if (chance(50)) bytes[below(bytes.size())] = c;
    }
    return bytes;
  }

  std::string noise() {
    if (chance(FLOOD_PERCENT)) return garbage(SHORTEST_FLOOD, LONGEST_FLOOD);
    if (chance(50)) return garbage(1, LONGEST_GARBAGE);
    return std::string("\r\n") + REPORTS[below(sizeof REPORTS / sizeof REPORTS[0])] + "\r\n";
  }

  std::mt19937 random;
  bool active = false;
  uint64_t last_ready_ns = 0;  // the pieces go out in order
};

void ModemCore::start_chaos() {
  chaos = std::make_shared<Chaos>(settings.chaos.seed);
  // Not tied to a power cycle, unlike the module's other events.
  sched.at_any_cycle(sched.now() + settings.chaos.start_ms * NS_PER_MS, [this] {
    chaos->active = true;
    chaos_noise();
  });
}

void ModemCore::chaos_send(const std::string& bytes) {
  if (bytes.empty()) return;
  Chaos& c = *chaos;
  if (!c.active) {
    sched.send(bytes);
    return;
  }
  std::string out = bytes;
  // Anywhere, even inside "OK".
  if (c.chance(INSERT_PERCENT)) out.insert(c.below(out.size() + 1), c.noise());
  uint64_t ready = std::max(sched.now(), c.last_ready_ns);
  bool report = sched.report;
  for (size_t at = 0; at < out.size();) {
    size_t piece = std::min(out.size() - at, 1 + c.below(LONGEST_PIECE));
    if (c.chance(PAUSE_PERCENT)) ready += c.below(LONGEST_PAUSE_MS + 1) * NS_PER_MS;
    sched.send_at(ready, out.substr(at, piece));
    sched.report = false;  // a report's gap comes before its first piece
    at += piece;
  }
  sched.report = report;
  c.last_ready_ns = ready;
}

void ModemCore::chaos_noise() {
  if (power == ModemPower::On) chaos_send(chaos->noise());
  uint32_t pause = NOISE_EVERY_MS + static_cast<uint32_t>(chaos->below(NOISE_SPREAD_MS));
  sched.at_any_cycle(sched.now() + pause * NS_PER_MS, [this] { chaos_noise(); });
}

}  // namespace hwsim
