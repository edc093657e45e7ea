// The module's clock, its planned events and its paced transmitter.
#include "sim/modem/at/scheduler.h"

#include <algorithm>
#include <climits>

#include "sim/common/monotonic.h"

namespace hwsim {
namespace {

// A transmitter looked at late (a server thread that woke after the byte's
// time) sends the byte then, not all the bytes it should have sent since:
// the line's schedule slips instead of catching up in a burst. A lag of a
// few bytes is caught up, so that a server that wakes every other byte
// still keeps the line full.
constexpr uint64_t MOST_BYTES_BEHIND = 4;

}  // namespace

Scheduler::Scheduler(Clock clock) : clock_(clock ? std::move(clock) : Clock(monotonic_ns)) {
  now_ = clock_();
}

void Scheduler::advance(uint64_t now) {
  while (!events_.empty() && events_.begin()->first <= now) {
    auto first = events_.begin();
    now_ = std::max(now_, first->first);
    Action action = std::move(first->second);
    events_.erase(first);
    action();
  }
  now_ = std::max(now_, now);
}

void Scheduler::at(uint64_t when, Action action) {
  uint64_t cycle = cycle_;
  uint32_t owner = tag;
  events_.emplace(when, [this, cycle, owner, action = std::move(action)] {
    if (cycle != cycle_) return;
    if (enter) enter(owner);
    action();
  });
}

void Scheduler::after_ms(uint32_t ms, Action action) { at(now_ + ms * NS_PER_MS, std::move(action)); }

void Scheduler::at_any_cycle(uint64_t when, Action action) { events_.emplace(when, std::move(action)); }

void Scheduler::new_power_cycle() { ++cycle_; }

void Scheduler::send(const std::string& bytes) { send_at(now_, bytes); }

void Scheduler::send_at(uint64_t ready_ns, const std::string& bytes) {
  size_t room = OUT_LIMIT - std::min(OUT_LIMIT, queued_);
  if (bytes.empty() || room == 0) return;
  out_.push_back({ready_ns, bytes.substr(0, room), report});
  queued_ += out_.back().bytes.size();
}

uint64_t Scheduler::departure(const Chunk& chunk) const {
  uint64_t departs = std::max(chunk.ready_ns, line_free_ns_);
  if (out_pos_ == 0 && chunk.report && line_free_ns_ != 0) {
    departs = std::max(departs, line_free_ns_ + report_gap_ns);
  }
  return departs;
}

std::string Scheduler::transmit(uint64_t now) {
  std::string out;
  while (!out_.empty()) {
    Chunk& chunk = out_.front();
    while (out_pos_ < chunk.bytes.size()) {
      uint64_t departs = departure(chunk);
      if (departs > now) return out;
      if (now - departs > MOST_BYTES_BEHIND * byte_ns) departs = now;
      out += chunk.bytes[out_pos_++];
      --queued_;
      line_free_ns_ = departs + byte_ns;
    }
    out_.pop_front();
    out_pos_ = 0;
  }
  return out;
}

uint64_t Scheduler::next_due() const {
  uint64_t due = UINT64_MAX;
  if (!events_.empty()) due = events_.begin()->first;
  if (!out_.empty()) due = std::min(due, departure(out_.front()));
  return due;
}

}  // namespace hwsim
