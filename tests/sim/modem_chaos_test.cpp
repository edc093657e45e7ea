// The virtual module's hostile line (HWSIM_MODEM_CHAOS) and the log of its
// line (HWSIM_MODEM_LOG), which the console's soak relies on: the answers
// stay whole and in order among the noise, nothing changes before the start,
// and the log holds every byte both ways.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "sim/modem/gsm_module.h"
#include "sim/modem/modem_log.h"
#include "sim/modem/modem_port.h"
#include "tests/support/death_tests.h"
#include "tests/support/files.h"

namespace {

using hwsim::GsmModule;
using hwsim::ModemSettings;

// Runs the module with random disturbance on its line and checks what a client can still rely on,
// then checks the log of the line. The Chaos tests move a clock of their own, in nanoseconds, and
// collect output after each step, so they need no real waiting. The environment tests set a
// variable, read the settings and expect either values or an exit with a message. The log test
// talks through a real socket pair and compares the file with what passed.
constexpr uint64_t MS = 1000000;
const std::string CSQ_ANSWER = "AT+CSQ\r\r\n+CSQ: 18,0\r\n\r\nOK\r\n";

// Removes the variable at the end of its scope and does not bring back an earlier value. It keeps
// the name's pointer, so the name must outlive it; literals do.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) { setenv(name, value, 1); }
  ~ScopedEnv() { unsetenv(name_); }

 private:
  const char* name_;
};

// Whether the bytes of part come out in text in their order.
bool inOrder(const std::string& part, const std::string& text) {
  size_t at = 0;
  for (char c : part) {
    at = text.find(c, at);
    if (at == std::string::npos) return false;
    // Steps past the byte just matched so that it cannot count twice: "OK" is found in "O-K", but
    // "OO" is not found in "O-K".
    ++at;
  }
  return true;
}

class Chaos : public ::testing::TestWithParam<uint32_t> {
 protected:
  void make(uint32_t seed, uint32_t start_ms) {
    ModemSettings settings;
    settings.powered = true;
    settings.chaos.seed = seed;
    settings.chaos.start_ms = start_ms;
    module_ = std::make_unique<GsmModule>(settings, [this] { return now_; });
  }
  // The line's server: it looks at the module each time a byte or an
  // event is due (a late look would get one byte, not all that were due).
  std::string run_ms(uint64_t ms) {
    uint64_t end = now_ + ms * MS;
    std::string out;
    for (uint64_t due = module_->next_due_ns(); due <= end; due = module_->next_due_ns()) {
      if (due > now_) now_ = due;
      out += module_->transmit();
    }
    now_ = end;
    return out + module_->transmit();
  }

  // The module's clock reads this member, so it is declared before module_ and outlives it when
  // the fixture is destroyed.
  uint64_t now_ = 1000 * MS;
  std::unique_ptr<GsmModule> module_;
};

TEST_P(Chaos, KeepsTheAnswerWholeAndInOrderAmongTheNoise) {
  make(GetParam(), 0);
  std::string out = run_ms(1);
  module_->receive("AT+CSQ\r");
  // Pieces, pauses and floods at the line rate: a few seconds.
  for (int i = 0; i < 100; ++i) out += run_ms(100);
  EXPECT_TRUE(inOrder(CSQ_ANSWER, out));
  EXPECT_GT(out.size(), CSQ_ANSWER.size()) << "reports and random bytes came with it";
}

TEST_P(Chaos, ChangesNothingBeforeItsStart) {
  make(GetParam(), 5000);
  module_->receive("AT+CSQ\r");
  // The clock now stands at 2000 ms, still before the start at 5000, so the answer must match
  // exactly and not just in order.
  EXPECT_EQ(run_ms(1000), CSQ_ANSWER);
}

INSTANTIATE_TEST_SUITE_P(Seeds, Chaos, ::testing::Values(1u, 7u, 20261222u, 4294967295u),
                         [](const auto& info) { return "seed" + std::to_string(info.param); });

TEST(ChaosEnvironment, ReadsSeedAndStart) {
  {
    ScopedEnv chaos("HWSIM_MODEM_CHAOS", "7:12000");
    ModemSettings s = hwsim::modem_settings_from_env();
    EXPECT_EQ(s.chaos.seed, 7u);
    EXPECT_EQ(s.chaos.start_ms, 12000u);
  }
  ScopedEnv chaos("HWSIM_MODEM_CHAOS", "9");
  ModemSettings s = hwsim::modem_settings_from_env();
  EXPECT_EQ(s.chaos.seed, 9u);
  EXPECT_EQ(s.chaos.start_ms, 0u);
  // Seed 0 means no chaos, which is why "0" is refused as a value below.
  EXPECT_EQ(ModemSettings().chaos.seed, 0u) << "off unless asked for";
}

class ChaosEnvironmentFault : public ::testing::TestWithParam<const char*> {};

TEST_P(ChaosEnvironmentFault, EndsWithAMessageNamingTheVariable) {
  // The variable is set in the child alone: a new board must not see it.
  testsupport::use_death_test_children_of_their_own();
  EXPECT_EXIT(
      {
        ScopedEnv bad("HWSIM_MODEM_CHAOS", GetParam());
        hwsim::modem_settings_from_env();
      },
      ::testing::ExitedWithCode(1),
      std::string("hwsim: HWSIM_MODEM_CHAOS must be SEED or SEED:START_MS \\(seed 1 to "
                  "4294967295, start 0 to 3600000 ms\\), not '") +
          GetParam() + "'");
}

INSTANTIATE_TEST_SUITE_P(BadValues, ChaosEnvironmentFault,
                         ::testing::Values("0", "x", "-1", "7:", ":5", "7:x", "7:3600001",
                                           "4294967296", "7:1:2"),
                         [](const auto& info) {
                           // The value itself, where a test name can hold it.
                           std::string name = "value_";
                           for (const char* c = info.param; *c; ++c) {
                             // Test names take only letters, digits and underscores: "7:1:2"
                             // becomes value_7_1_2 and "-1" becomes value_minus1.
                             name += *c == ':' ? "_" : *c == '-' ? "minus" : std::string(1, *c);
                           }
                           return name;
                         });

// ---- the line's log ---------------------------------------------------------

struct Record {
  char direction;
  std::string bytes;
};

std::vector<Record> readLog(const std::string& path) {
  std::string log = testsupport::read_file(path);
  std::vector<Record> records;
  size_t at = 0;
  // A record is a 13-byte header and its bytes: the direction at 0, the count at 9 in the
  // machine's own byte order, the data from 13. Seven bytes of "AT+CSQ\r" make a record of 20. A
  // cut-off record leaves the position different from the file's size.
  while (at + 13 <= log.size()) {
    uint32_t count;
    memcpy(&count, log.data() + at + 9, sizeof count);
    records.push_back({log[at], log.substr(at + 13, count)});
    at += 13 + count;
  }
  EXPECT_EQ(at, log.size()) << "whole records only";
  return records;
}

TEST(ModemLog, HoldsEveryByteBothWays) {
  char path[] = "/tmp/modem_log_test.XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  ModemSettings settings;
  settings.powered = true;
  settings.timing.byte_ns = 0;
  GsmModule module(settings);
  hwsim::ModemPort port(&module);
  {
    ScopedEnv log("HWSIM_MODEM_LOG", path);
    // The log starts before the line is served, so that the first byte is in it.
    hwsim::start_modem_log(port);
  }
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  std::thread line([&] { port.serve_stream(pair[1]); });
  ASSERT_EQ(write(pair[0], "AT+CSQ\r", 7), 7);
  std::string answer;
  char buf[256];
  while (answer.find("OK\r\n") == std::string::npos) {
    ssize_t n = read(pair[0], buf, sizeof buf);
    ASSERT_GT(n, 0);
    answer.append(buf, static_cast<size_t>(n));
  }
  // Closing the host's end is what lets serve_stream return; joining first would wait for ever.
  // The thread's own end is closed only after the join.
  close(pair[0]);
  line.join();
  close(pair[1]);

  std::string fromHost, fromModule;
  for (const Record& r : readLog(path)) (r.direction == 'H' ? fromHost : fromModule) += r.bytes;
  EXPECT_EQ(fromHost, "AT+CSQ\r");
  EXPECT_EQ(fromModule, answer);
  EXPECT_EQ(answer, CSQ_ANSWER);
  unlink(path);
}

TEST(ModemLog, FileThatCannotBeWrittenEndsTheProcess) {
  testsupport::use_death_test_children_of_their_own();
  GsmModule module;
  hwsim::ModemPort port(&module);
  EXPECT_EXIT(
      {
        ScopedEnv log("HWSIM_MODEM_LOG", "/nonexistent/line.log");
        hwsim::start_modem_log(port);
      },
      ::testing::ExitedWithCode(1),
      "hwsim: cannot write the file that HWSIM_MODEM_LOG names, /nonexistent/line.log: "
      "No such file or directory");
}

}  // namespace
