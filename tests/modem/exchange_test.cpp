// The timed exchanges against a test that speaks for the module on the
// UART's far end.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "hw/hw.h"
#include "modem/Tavik.h"
#include "sim/sim.h"
#include "tests/support/module_end.h"
#include "tests/support/captured_stdout.h"

using moduleend::Clock;
using moduleend::LINE_PACE_US;
using moduleend::msBetween;
using moduleend::Script;
using moduleend::Step;
using testsupport::CapturedStdout;

namespace {

// What reaches the port within ms milliseconds (and is taken from it).
std::string portAfter(int ms) {
  // The wait comes first because the loop stops the moment the port is empty: bytes still on their
  // way would otherwise be missed.
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  std::string bytes;
  while (Serial.available() > 0) bytes += static_cast<char>(Serial.read());
  return bytes;
}

class Exchange : public ::testing::Test {
 protected:
  // GoogleTest runs this once per suite, so it runs for Exchange and again for AwaitingExchange,
  // which inherits it.
  static void SetUpTestSuite() {
    hwsim::uart_attach_test_end();
    Serial.begin(115200);
  }
  void SetUp() override {
    Serial.flush();
    // Tests compare the whole record of received bytes with one command, so bytes of an earlier
    // test must not remain in it.
    hwsim::uart_clear_received();
  }
};

// ---- awaiting exchanges ---------------------------------------------------

struct AwaitCase {
  const char* name;
  const char* command;
  std::string first;
  std::string second;  // empty: the one-text exchange
  // A step whose heard is "CMD" waits for this case's command with CR LF; an empty heard waits for
  // no text, only for its pause.
  std::vector<Step> module;
  int result;
  std::string shown;   // standard output of the exchange
  std::string left;    // bytes after the match, kept for the next drain
};

// GoogleTest finds this by argument-dependent lookup and names the case in its messages; without
// it the struct would be dumped as raw bytes.
void PrintTo(const AwaitCase& c, std::ostream* os) { *os << c.name; }

class AwaitingExchange : public Exchange, public ::testing::WithParamInterface<AwaitCase> {};

TEST_P(AwaitingExchange, ShowsTheAnswerUpToTheMatch) {
  const AwaitCase& c = GetParam();
  std::string heard = std::string(c.command) + "\r\n";
  std::vector<Step> steps = c.module;
  // The parameter is const and shared, so the placeholder is replaced in a copy of the steps.
  for (Step& s : steps) {
    if (s.heard == "CMD") s.heard = heard;
  }
  CapturedStdout out;
  uint8_t result;
  {
    Script module(steps);
    // An empty second text selects the one-text call, so the table cannot express a two-text
    // exchange that awaits an empty string.
    result = c.second.empty()
                 ? TavikC.sendATcommand(c.command, c.first.c_str(), 2000)
                 : TavikC.sendATcommand2(c.command, c.first.c_str(), c.second.c_str(), 2000);
  }
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(out.take(), c.shown);
  // The exchange must stop reading at the byte that completes the match. In
  // SplitInsideTheAwaitedText the 8 completes "+CSQ: 18", so ",0" and the final OK are still in
  // the port. Reading them here also empties it.
  EXPECT_EQ(portAfter(50), c.left);
  EXPECT_EQ(hwsim::uart_received(), heard) << "the command goes out once, with CR LF";
}


const std::string LONG_FILLER(450, 'x');  // more than either buffer holds
const std::string SMALL_WINDOW_TEXT(99, 'y');  // all that the 100-byte buffer holds

// The cases cover matches split over several reads, a match within the echo, and matches after
// more text than the buffer holds. In BothTextsAfterTheSameByteGiveTheFirst the K completes "OK"
// and "K" at once, and the result must be 1. In the last case the second text "none" never
// arrives; it is there to select sendATcommand2, which must keep all 99 characters of the awaited
// text after 450 of filler.
INSTANTIATE_TEST_SUITE_P(
    Cases, AwaitingExchange,
    ::testing::Values(
        AwaitCase{"SplitOverReads", "AT", "OK", "",
                  {{"CMD", 5, "AT\r\r\nO"}, {"", 40, "K\r\n"}},
                  1, "AT\r\r\nOK\n", "\r\n"},
        AwaitCase{"SplitInsideTheAwaitedText", "AT+CSQ", "+CSQ: 18", "",
                  {{"CMD", 0, "AT+CSQ\r\r\n+C"}, {"", 30, "SQ"}, {"", 30, ": 1"},
                   {"", 30, "8,0\r\n\r\nOK\r\n"}},
                  1, "AT+CSQ\r\r\n+CSQ: 18\n", ",0\r\n\r\nOK\r\n"},
        AwaitCase{"FoundInTheEcho", "AT+CGACT?", "AT+CGACT?", "",
                  {{"CMD", 0, "AT+CGACT?\r\r\n+CGACT: 1,0\r\n\r\nOK\r\n", LINE_PACE_US}},
                  1, "AT+CGACT?\n", "\r\r\n+CGACT: 1,0\r\n\r\nOK\r\n"},
        AwaitCase{"BothTextsAfterTheSameByteGiveTheFirst", "AT", "OK", "K",
                  {{"CMD", 0, "AT\r\r\nOK\r\n"}},
                  1, "AT\r\r\nOK\n", "\r\n"},
        AwaitCase{"SecondText", "AT+CPIN?", "OK", "ERROR",
                  {{"CMD", 0, "AT+CPIN?\r\r\nERROR\r\n", LINE_PACE_US}},
                  2, "AT+CPIN?\r\r\nERROR\n", "\r\n"},
        AwaitCase{"AfterAnAnswerLongerThanTheBuffer", "AT", "OK", "",
                  {{"CMD", 0, LONG_FILLER + "OK\r\n"}},
                  1, LONG_FILLER + "OK\n", "\r\n"},
        AwaitCase{"SecondTextAfterAnAnswerLongerThanTheBuffer", "AT", "OK", "ERROR",
                  {{"CMD", 0, LONG_FILLER + "ERROR\r\n", LINE_PACE_US}},
                  2, LONG_FILLER + "ERROR\n", "\r\n"},
        AwaitCase{"TextAsLongAsTheSmallBufferHolds", "AT", SMALL_WINDOW_TEXT, "none",
                  {{"CMD", 0, LONG_FILLER + SMALL_WINDOW_TEXT + "\r\n"}},
                  1, LONG_FILLER + SMALL_WINDOW_TEXT + "\n", "\r\n"}),
    [](const ::testing::TestParamInfo<AwaitCase>& info) { return std::string(info.param.name); });

// ---- time limits ------------------------------------------------------------

TEST_F(Exchange, EchoOnlyShowsEveryByteForTheWholeLimitAndAddsNoNewline) {
  // The answer holds an OK on purpose: with no awaited text it must not end the exchange early.
  const std::string answer = "AT+COPS?\r\r\n+COPS: 0,0,\"Sim Net\"\r\n\r\nOK\r\n";
  // Far longer than the buffer, and still arriving late in the limit.
  const std::string late(600, 'z');
  CapturedStdout out;
  Clock::time_point before = Clock::now(), after;
  uint8_t result;
  {
    Script module({{"AT+COPS?\r\n", 0, answer, LINE_PACE_US}, {"", 300, late, LINE_PACE_US}});
    result = TavikC.sendATcommand("AT+COPS?", 1200);
    // Taken before the join, so that waiting for the script to finish does not count as time spent
    // in the exchange.
    after = Clock::now();
    module.join();
    EXPECT_GE(msBetween(module.heard_at[0], after), 1200 - 50);
  }
  EXPECT_EQ(result, 0);
  EXPECT_EQ(out.take(), answer + late);
  // The lower bound adds the 100 ms pause before the write to the 1200 ms limit, less 5 ms for
  // rounding: at least 1295 ms.
  EXPECT_GE(msBetween(before, after), 100 + 1200 - 5);  // millis() counts whole ms
}

TEST_F(Exchange, LimitCountsFromAfterTheWrite) {
  CapturedStdout out;
  uint8_t result;
  Clock::time_point after;
  // The module hears the command and answers nothing, so only the limit can end the exchange;
  // heard_at[0] marks when the write arrived.
  Script module({{"AT\r\n", 0, ""}});
  result = TavikC.sendATcommand("AT", "OK", 400);
  after = Clock::now();
  module.join();
  EXPECT_EQ(result, 0);
  // The pause and the drain come before the write and are not counted.
  EXPECT_GE(msBetween(module.heard_at[0], after), 400 - 50);
  // The upper bound is loose, 1900 ms for a limit of 400; the lower one, 350 ms, is what shows
  // that the count starts after the write.
  EXPECT_LT(msBetween(module.heard_at[0], after), 400 + 1500);
}

TEST_F(Exchange, LimitZeroTakesAtMostOneByte) {
  // A steady stream, so that a byte may already wait at the first poll.
  std::thread stream([] { hwsim::uart_send(std::string(20000, 'q'), 20); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Whether a byte is waiting at the single poll depends on timing, so the exchange is repeated,
  // and no output is as good as one byte.
  for (int pass = 0; pass < 5; ++pass) {
    CapturedStdout out;
    Clock::time_point before = Clock::now();
    EXPECT_EQ(TavikC.sendATcommand("AT", "never", 0), 0);
    EXPECT_LT(msBetween(before), 100 + 1000);
    // The bound also rules out an added newline after a byte, since nothing was matched.
    EXPECT_LE(out.take().size(), 1u);
  }
  // A std::thread destroyed while still joinable ends the program, and the stream must not run on
  // into the next test.
  stream.join();
}

TEST_F(Exchange, OutputIsFlushedWhenTheExchangeEnds) {
  // Standard output is a file here, so the stream buffers it fully.
  CapturedStdout out;
  {
    Script module({{"AT\r\n", 0, "AT\r\r\nOK\r\n"}});
    TavikC.sendATcommand("AT", 300);
  }
  // Read while the capture is still running: text left in the stream's buffer would be missing
  // here.
  std::string first = out.written();
  hwsim::uart_clear_received();
  {
    Script module({{"AT\r\n", 0, "AT\r\r\nOK\r\n"}});
    TavikC.sendATcommand("AT", "OK", 300);
  }
  std::string second = out.written();
  out.take();
  EXPECT_EQ(first, "AT\r\r\nOK\r\n");
  // The second reading holds both exchanges. The echo-only one shows the answer's own CR LF; the
  // awaiting one stops at the K and adds a bare newline.
  EXPECT_EQ(second, "AT\r\r\nOK\r\nAT\r\r\nOK\n");
}

// ---- drain ----------------------------------------------------------------

TEST_F(Exchange, DropsWhatTheModuleSentBeforeTheWrite) {
  // RING is sent before the exchange starts, and +CMTI follows 30 ms into the script, during the
  // pause before the write. Dropping both takes a drain that comes after that pause.
  hwsim::uart_send("\r\nRING\r\n");
  CapturedStdout out;
  {
    Script module({{"", 30, "\r\n+CMTI: \"SM\",3\r\n"}, {"AT\r\n", 0, "AT\r\r\nOK\r\n"}});
    EXPECT_EQ(TavikC.sendATcommand("AT", "OK", 1000), 1);
  }
  EXPECT_EQ(out.take(), "AT\r\r\nOK\n");
}

TEST_F(Exchange, EmptyCommandWritesCrLfAlone) {
  CapturedStdout out;
  EXPECT_EQ(TavikC.sendATcommand("", 0), 0);
  // With a limit of 0 the call can return before the far end has received the bytes, so the test
  // waits up to a second before comparing.
  ASSERT_TRUE(hwsim::uart_wait_for("\r\n", 1000));
  EXPECT_EQ(hwsim::uart_received(), "\r\n");
}

}  // namespace
