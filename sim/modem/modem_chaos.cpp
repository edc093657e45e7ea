// The hostile line of the virtual module, for soaks: what the module sends is
// split at random points with random pauses and gets unsolicited reports and
// random bytes put in, and between answers it sends more of both. Only the
// timing and the extra bytes are random; the answers stay whole and in order.
#include <algorithm>
#include <random>

#include "sim/modem/gsm_module.h"

namespace hwsim {
namespace {

constexpr uint64_t NS_PER_MS = 1000000;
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
    "+CGREG: 2,1,\"3AF2\",\"04DE9AE\"", "UNDER-VOLTAGE WARNNING",
};
// The bytes a line after a brown-out is full of, and the end of a message.
const char HOSTILE_BYTES[] = {'\x00', '\x1a', '\xff'};

}  // namespace

struct GsmModule::Chaos {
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

void GsmModule::start_chaos() {
  chaos_ = std::make_shared<Chaos>(settings_.chaos.seed);
  // Not tied to a power cycle, unlike the events of at().
  events_.emplace(now_ + settings_.chaos.start_ms * NS_PER_MS, [this] {
    chaos_->active = true;
    chaos_noise();
  });
}

void GsmModule::chaos_send(const std::string& bytes) {
  if (bytes.empty()) return;
  Chaos& chaos = *chaos_;
  if (!chaos.active) {
    out_.push_back({now_, bytes});
    return;
  }
  std::string out = bytes;
  // Anywhere, even inside "OK".
  if (chaos.chance(INSERT_PERCENT)) out.insert(chaos.below(out.size() + 1), chaos.noise());
  uint64_t ready = std::max(now_, chaos.last_ready_ns);
  for (size_t at = 0; at < out.size();) {
    size_t piece = std::min(out.size() - at, 1 + chaos.below(LONGEST_PIECE));
    if (chaos.chance(PAUSE_PERCENT)) ready += chaos.below(LONGEST_PAUSE_MS + 1) * NS_PER_MS;
    out_.push_back({ready, out.substr(at, piece)});
    at += piece;
  }
  chaos.last_ready_ns = ready;
}

void GsmModule::chaos_noise() {
  if (power_ == ModemPower::On) chaos_send(chaos_->noise());
  after_ms(NOISE_EVERY_MS + static_cast<uint32_t>(chaos_->below(NOISE_SPREAD_MS)),
           [this] { chaos_noise(); });
}

}  // namespace hwsim
