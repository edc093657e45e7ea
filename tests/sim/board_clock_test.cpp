// The board's virtual clock (this suite runs with HWSIM_CLOCK=virtual): time
// moves only when the program waits, by exactly what it waits for, and a run
// is the same every time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "hw/hw.h"
#include "sim/common/board_clock.h"
#include "sim/sim.h"
#include "tests/support/child.h"
#include "tests/support/files.h"

namespace {

TEST(VirtualClock, ADelayMovesMillisByExactlyItsLengthAtOnce) {
  ASSERT_TRUE(hwsim::clock_is_virtual()) << "the suite runs with HWSIM_CLOCK=virtual";
  for (long ms : {1L, 100L, 2000L, 50000L}) {
    const uint32_t before = millis();
    const uint64_t board_before = hwsim::now_ns();
    delay(ms);
    EXPECT_EQ(millis() - before, static_cast<uint32_t>(ms));
    EXPECT_EQ(hwsim::now_ns() - board_before, static_cast<uint64_t>(ms) * 1000000);
  }
  const uint64_t before = hwsim::now_ns();
  delayMicroseconds(40);  // spins on the time of day
  delayMicroseconds(250);
  EXPECT_EQ(hwsim::now_ns() - before, (40 + 250) * hwsim::NS_PER_US);
}

// A program that waits by polling (the clock, a pin) waits what its loop
// says: the reads move the time on.
TEST(VirtualClock, ALoopThatOnlyReadsTheClockOrAPinMovesTime) {
  constexpr uint64_t NS_PER_MS = 1000 * hwsim::NS_PER_US;
  pinMode(17, INPUT);
  struct Case {
    const char* name;
    uint64_t waits_ns;
    std::function<void()> loop;
  };
  const Case cases[] = {
      {"millis", 100 * NS_PER_MS,
       [] {
         const uint32_t start = millis();
         while (millis() - start < 100) {
         }
       }},
      {"millis for 50 s", 50000 * NS_PER_MS,
       [] {
         const uint32_t start = millis();
         while (millis() - start < 50000) {
         }
       }},
      {"a pin with a time limit", 30 * NS_PER_MS,
       [] {
         const uint32_t start = millis();
         while (digitalRead(17) == LOW && millis() - start < 30) {
         }
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t before = hwsim::now_ns();
    c.loop();
    const uint64_t spent = hwsim::now_ns() - before;
    // millis counts whole milliseconds from a start inside one, and the
    // steps of a run take a millisecond at most.
    EXPECT_GT(spent, c.waits_ns - NS_PER_MS);
    EXPECT_LE(spent, c.waits_ns + NS_PER_MS);
  }
}

struct ConsoleRun {
  std::string out;
  std::string trace;
  int status;
};

ConsoleRun console(const std::string& trace) {
  testsupport::ChildOptions options;
  options.env = {{"HWSIM_CLOCK", "virtual"}, {"HWSIM_TRACE", trace}};
  options.input = "AT+CSQ\nATD5550100;\nAT+CGREG?\n";
  testsupport::ChildResult r =
      testsupport::run_child(testsupport::bin_path("gsm-console"), {"gsm-console"}, options);
  return ConsoleRun{r.out, testsupport::read_file(trace), r.status};
}

// The times of the power key's changes in a trace ("<ns> PIN 4 <level>").
std::vector<uint64_t> powerKeyChanges(const std::string& trace) {
  std::vector<uint64_t> times;
  std::istringstream lines(trace);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    uint64_t at = 0;
    std::string kind, pin;
    if (words >> at >> kind >> pin && kind == "PIN" && pin == "4") times.push_back(at);
  }
  return times;
}

TEST(VirtualClock, TwoRunsOfTheConsoleGiveTheSameTraceAndTheSameOutput) {
  char folder[] = "/tmp/board-clock-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  ConsoleRun first = console(std::string(folder) + "/first.trace");
  ConsoleRun second = console(std::string(folder) + "/second.trace");
  EXPECT_NE(first.out.find("+CSQ:"), std::string::npos) << first.out;
  EXPECT_FALSE(first.trace.empty());
  EXPECT_EQ(first.trace, second.trace);
  EXPECT_EQ(first.out, second.out);
  EXPECT_EQ(first.status, second.status);

  // The module starts off, so the console pulses its power key: high for
  // exactly 1000 ms, plus the 1 us that every digitalWrite pauses first.
  std::vector<uint64_t> key = powerKeyChanges(first.trace);
  ASSERT_EQ(key.size(), 2u) << first.trace;
  EXPECT_EQ(key[1] - key[0], 1000 * 1000000ull + 1000);
  std::remove((std::string(folder) + "/first.trace").c_str());
  std::remove((std::string(folder) + "/second.trace").c_str());
  rmdir(folder);
}

// The times at which the module heard each occurrence of text (the time of
// the line's record that holds its last byte), from a HWSIM_MODEM_LOG file:
// records of a direction byte, 8 bytes of time, 4 of count, the bytes.
std::vector<uint64_t> heardAt(const std::string& log, const std::string& text) {
  std::string heard;
  std::vector<std::pair<size_t, uint64_t>> ends;  // end of a record in heard, its time
  size_t at = 0;
  constexpr size_t HEADER = 1 + sizeof(uint64_t) + sizeof(uint32_t);
  while (at + HEADER <= log.size()) {
    uint64_t t = 0;
    uint32_t count = 0;
    std::memcpy(&t, log.data() + at + 1, sizeof t);
    std::memcpy(&count, log.data() + at + 1 + sizeof t, sizeof count);
    if (log[at] == 'H') {
      heard.append(log, at + HEADER, count);
      ends.push_back({heard.size(), t});
    }
    at += HEADER + count;
  }
  std::vector<uint64_t> times;
  for (size_t found = heard.find(text); found != std::string::npos; found = heard.find(text, found + 1)) {
    const size_t last = found + text.size();
    for (const auto& [end, t] : ends) {
      if (end >= last) {
        times.push_back(t);
        break;
      }
    }
  }
  return times;
}

// Each typed word reaches the module once. Between two words: the
// exchange's 2000 ms window from the write, the loop's 100 ms settle and the
// exchange's 100 ms settle before it writes the next one.
TEST(VirtualClock, TheConsolesSettlesAndAnswerWindowAreExact) {
  char folder[] = "/tmp/board-clock-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string log = std::string(folder) + "/line.log";
  testsupport::ChildOptions options;
  options.env = {{"HWSIM_CLOCK", "virtual"}, {"HWSIM_MODEM", "on"}, {"HWSIM_MODEM_REG_MS", "0"},
                 {"HWSIM_MODEM_LOG", log}};
  options.input = "ATI\nAT+GSN\nAT+CIMI\n";
  testsupport::ChildResult r =
      testsupport::run_child(testsupport::bin_path("gsm-console"), {"gsm-console"}, options);
  const std::string bytes = testsupport::read_file(log);
  std::remove(log.c_str());
  rmdir(folder);
  std::vector<uint64_t> words;
  for (const char* word : {"ATI\r\n", "AT+GSN\r\n", "AT+CIMI\r\n"}) {
    std::vector<uint64_t> heard = heardAt(bytes, word);
    ASSERT_EQ(heard.size(), 1u) << word << " in " << r.out;
    words.push_back(heard[0]);
  }
  constexpr uint64_t MS = 1000000;
  EXPECT_EQ(words[1] - words[0], (2000 + 100 + 100) * MS);
  EXPECT_EQ(words[2] - words[1], (2000 + 100 + 100) * MS);
}

TEST(VirtualClock, AnUnknownClockEndsTheStartWithItsMessage) {
  testsupport::ChildOptions options;
  options.env = {{"HWSIM_CLOCK", "fast"}};
  testsupport::ChildResult r =
      testsupport::run_child(testsupport::bin_path("gsm-console"), {"gsm-console"}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "hwsim: HWSIM_CLOCK must be real or virtual, not 'fast'\n");
  EXPECT_EQ(r.out, "");
}

}  // namespace
