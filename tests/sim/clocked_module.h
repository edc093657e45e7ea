// The virtual module on a clock that a test moves: what it sends while the
// time passes, byte by byte with the times they leave.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/modem/gsm_module.h"

namespace hwsim {

constexpr uint64_t MS = 1000000;

inline StoredSms message(const std::string& sender, const std::string& timestamp,
                         const std::string& text, bool read = false) {
  StoredSms m;
  m.sender = sender;
  m.timestamp = timestamp;
  m.text = text;
  m.read = read;
  return m;
}

// A module that is on and registered, with one unread and one read message
// on its SIM.
inline ModemSettings up_and_registered() {
  ModemSettings s;
  s.powered = true;
  s.timing.registration_ms = 0;
  s.timing.sms_send_ms = 300;
  s.sms = {message("+15551230001", "24/05/01,09:30:00+08", "Hello there"),
           message("+15551230002", "24/05/02,10:00:00+08", "Second\r\nline", true)};
  return s;
}

struct TimedByte {
  uint64_t t_ns;
  char byte;
};

class ClockedModule : public ::testing::Test {
 protected:
  void make(const ModemSettings& settings) {
    module_ = std::make_unique<hwsim::GsmModule>(settings, [this] { return now_; });
  }

  // Moves the clock on by ms, collecting what the module sends meanwhile.
  std::string run_ms(uint64_t ms) {
    std::string out;
    for (const TimedByte& b : run_timed_ms(ms)) out += b.byte;
    return out;
  }

  std::vector<TimedByte> run_timed_ms(uint64_t ms) {
    std::vector<TimedByte> bytes;
    uint64_t end = now_ + ms * MS;
    for (;;) {
      uint64_t due = module_->next_due_ns();
      if (due > end) break;
      if (due > now_) now_ = due;
      for (char c : module_->transmit()) bytes.push_back({now_, c});
    }
    now_ = end;
    for (char c : module_->transmit()) bytes.push_back({now_, c});
    return bytes;
  }

  // Sends bytes and gives the module a while to answer.
  std::string talk(const std::string& bytes, uint64_t ms = 100) {
    module_->receive(bytes);
    return run_ms(ms);
  }

  void press_key(uint64_t ms) {
    module_->power_key(1);
    run_ms(ms);
    module_->power_key(0);
  }

  uint64_t now_ = 1000 * MS;
  std::unique_ptr<hwsim::GsmModule> module_;
};

}  // namespace hwsim
