// Speaking for the module from a test: the UART's test end, driven from a
// thread of its own while the driver runs on the test's thread.
#pragma once

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/common/board_clock.h"
#include "sim/sim.h"

namespace moduleend {

// One step of the module's side: wait until the system has written `heard`
// (counted from the start of the script; empty: no wait), pause, then send.
struct Step {
  std::string heard;
  int pause_ms = 0;
  std::string reply;
  unsigned pace_us = 0;
};

// The board's clock (real or virtual), as a std::chrono clock.
struct BoardClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<BoardClock>;
  static constexpr bool is_steady = true;
  static time_point now() { return time_point(duration(hwsim::now_ns())); }
};
using Clock = BoardClock;

// Waits on virtual time until the system has written text (counted from
// searched on), or until the board's time reaches deadline_ns. The script
// takes part in virtual time, so the clock looks for the text before it
// moves: the text is heard at the very time its last byte reached the module.
inline size_t heardOnBoard(const std::string& text, size_t searched, uint64_t deadline_ns) {
  std::mutex lock;
  std::condition_variable woken;
  bool ended = false;
  {
    hwsim::ClockWait waiting(
        deadline_ns,
        [&] {
          std::lock_guard<std::mutex> hold(lock);
          ended = true;
          woken.notify_all();
        },
        [&] { return hwsim::uart_received().find(text, searched) != std::string::npos; });
    std::unique_lock<std::mutex> hold(lock);
    woken.wait(hold, [&] { return ended; });
  }
  return hwsim::uart_received().find(text, searched);
}

// Line rate of 115200 baud, one byte about every 87 us.
constexpr unsigned LINE_PACE_US = 87;

// Whole milliseconds from one point of time to another (now by default).
inline long msBetween(Clock::time_point from, Clock::time_point to = Clock::now()) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

// Runs the steps on a thread; joined on destruction. heard_at[i] is the time
// at which step i's text had been heard.
class Script {
 public:
  explicit Script(std::vector<Step> steps, int wait_ms = 30000)
      : steps_(std::move(steps)), heard_at(steps_.size()) {
    const uint64_t token = hwsim::clock_reserve();
    thread_ = std::thread([this, wait_ms, token] {
      // On virtual time the script takes part: time waits for its answers.
      hwsim::clock_adopt(token);
      size_t searched = 0;
      for (size_t i = 0; i < steps_.size(); ++i) {
        const Step& step = steps_[i];
        if (!step.heard.empty()) {
          const uint64_t wait_ns = static_cast<uint64_t>(wait_ms) * 1000000;
          size_t at;
          if (hwsim::clock_is_virtual()) {
            at = heardOnBoard(step.heard, searched, hwsim::now_ns() + wait_ns);
            if (at == std::string::npos) return;
          } else {
            auto deadline = Clock::now() + std::chrono::nanoseconds(wait_ns);
            while ((at = hwsim::uart_received().find(step.heard, searched)) == std::string::npos) {
              if (Clock::now() > deadline) return;
              usleep(200);
            }
          }
          searched = at + step.heard.size();
        }
        heard_at[i] = Clock::now();
        if (step.pause_ms > 0) {
          hwsim::clock_sleep_until(hwsim::now_ns() + static_cast<uint64_t>(step.pause_ms) * 1000000);
        }
        hwsim::uart_send(step.reply, step.pace_us);
      }
    });
  }
  ~Script() { join(); }
  void join() {
    // The test's thread waits on the board for as long as the script takes.
    hwsim::ClockWait waiting(hwsim::WAIT_FOREVER_NS, nullptr);
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::vector<Step> steps_;

 public:
  std::vector<Clock::time_point> heard_at;  // read after join()

 private:
  std::thread thread_;  // last: starts once the rest is constructed
};

}  // namespace moduleend
