// The module's time: its clock, the events it has planned (a boot, an
// answer, a send over the air), and the bytes waiting to go out on the line
// at its rate. Whoever serves the line asks when the next thing is due and
// collects the bytes that have left by now. Not thread-safe: the module
// holds its lock around every call.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>

namespace hwsim {

constexpr uint64_t NS_PER_MS = 1000000;

class Scheduler {
 public:
  using Clock = std::function<uint64_t()>;  // nanoseconds, never going back
  using Action = std::function<void()>;

  explicit Scheduler(Clock clock);

  uint64_t clock() { return clock_(); }
  // The time the module is at: the clock when it last looked, or the time
  // of the event that runs.
  uint64_t now() const { return now_; }

  // Runs every event due by now, in time order (equal times in the order
  // they were planned).
  void advance(uint64_t now);
  void advance() { advance(clock_()); }

  // Events of the current power cycle; a new cycle voids them.
  void after_ms(uint32_t ms, Action action);
  void at(uint64_t when, Action action);
  // Events that outlive power cycles (the hostile line).
  void at_any_cycle(uint64_t when, Action action);
  void new_power_cycle();

  // Bytes for the line, ready to leave at ready_ns (now by default). The
  // transmitter holds at most OUT_LIMIT bytes that have not left; what does
  // not fit is lost, as at a module's full transmit buffer.
  static constexpr size_t OUT_LIMIT = 1 << 20;
  void send(const std::string& bytes);
  void send_at(uint64_t ready_ns, const std::string& bytes);
  // The bytes that have left by now, one byte_ns apart at most.
  std::string transmit(uint64_t now);
  // When the next event or byte is due; UINT64_MAX when nothing is.
  uint64_t next_due() const;
  // The bytes waiting to leave.
  size_t queued() const { return queued_; }

  uint64_t byte_ns = 0;  // 0: bursts

  // While set, what is sent is an unsolicited report: it leaves no sooner
  // than report_gap_ns after the line's last byte, so that it never runs on
  // from a final result code or a report before it.
  bool report = false;
  uint64_t report_gap_ns = 0;

  // Whose event it is (a multiplexer's channel): each event planned keeps
  // the tag set then, and enter(tag) runs before it.
  uint32_t tag = 0;
  std::function<void(uint32_t)> enter;

 private:
  struct Chunk {
    uint64_t ready_ns;
    std::string bytes;
    bool report = false;
  };
  // When the next byte of chunk (the front one) may leave.
  uint64_t departure(const Chunk& chunk) const;
  Clock clock_;
  std::multimap<uint64_t, Action> events_;
  std::deque<Chunk> out_;
  size_t out_pos_ = 0;         // bytes of the front chunk already sent
  size_t queued_ = 0;          // bytes in out_ not sent yet
  uint64_t line_free_ns_ = 0;  // when the transmitter takes the next byte
  uint64_t now_ = 0;
  uint64_t cycle_ = 0;
};

}  // namespace hwsim
