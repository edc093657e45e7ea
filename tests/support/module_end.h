// Speaking for the module from a test: the UART's test end, driven from a
// thread of its own while the driver runs on the test's thread.
#pragma once

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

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

using Clock = std::chrono::steady_clock;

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
    thread_ = std::thread([this, wait_ms] {
      size_t searched = 0;
      for (size_t i = 0; i < steps_.size(); ++i) {
        const Step& step = steps_[i];
        if (!step.heard.empty()) {
          auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
          size_t at;
          while ((at = hwsim::uart_received().find(step.heard, searched)) == std::string::npos) {
            if (Clock::now() > deadline) return;
            usleep(200);
          }
          searched = at + step.heard.size();
        }
        heard_at[i] = Clock::now();
        if (step.pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(step.pause_ms));
        hwsim::uart_send(step.reply, step.pace_us);
      }
    });
  }
  ~Script() { join(); }
  void join() {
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
