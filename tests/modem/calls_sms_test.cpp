// The voice call and the text messages, with the test speaking for the
// module on the UART's far end.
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

const std::string CTRL_Z = "\x1a";

// The suite runs on virtual time, where every wait ends at its exact time.
// millis() counts whole milliseconds, so a limit counted from a reading of it
// ends on the board's next whole millisecond past the limit.
Clock::time_point wholeMs(Clock::time_point t) { return std::chrono::floor<std::chrono::milliseconds>(t); }
// From the first of count bytes paced at the line rate to the last.
Clock::duration lineTime(size_t count) {
  return std::chrono::microseconds(LINE_PACE_US) * static_cast<long>(count - 1);
}

// A module that answers cmd with its echo and then reply.
Step answer(const std::string& cmd, const std::string& reply, int pause_ms = 0) {
  return Step{cmd + "\r\n", pause_ms, cmd + "\r" + reply, LINE_PACE_US};
}

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

const std::string OK = "\r\nOK\r\n";

class Driver : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    hwsim::uart_attach_test_end();
    Serial.begin(115200);
  }
  void SetUp() override {
    ASSERT_TRUE(hwsim::clock_is_virtual())
        << "the driver's limits are asserted to the millisecond: run on HWSIM_CLOCK=virtual, as ctest does";
    Serial.flush();
    hwsim::uart_clear_received();
  }
  // What the driver writes after everything else has settled.
  static std::string receivedAfter(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return hwsim::uart_received();
  }
  // What the next exchange shows: the drain has dropped what came before.
  static std::string nextExchangeShows() {
    CapturedStdout out;
    Script module({answer("AT", OK)});
    TavikC.sendATcommand("AT", "OK", 1000);
    return out.take();
  }
};

// ---- voice call -----------------------------------------------------------

constexpr char LONGEST_DIAL_NUMBER[] = "+12345678901234567890123*#9";  // 27

TEST_F(Driver, CallAnsweredAtOnceLastsFiftySeconds) {
  const std::string dial = std::string("ATD") + LONGEST_DIAL_NUMBER + ";";
  CapturedStdout out;
  Script module({answer(dial, OK), Step{"AT+CHUP\r\n", 0, "AT+CHUP\r\r\nOK\r\n"}}, 120000);
  TavikC.PhoneCall(LONGEST_DIAL_NUMBER);
  module.join();
  EXPECT_EQ(out.take(), dial + "\r\r\nOK\nCall disconnected\n");
  // The module's answer starts when it has heard the dial; the call is held
  // from the K of its OK to the hang-up.
  const Clock::time_point ok = module.heard_at[0] + lineTime((dial + "\r\r\nOK").size());
  EXPECT_EQ(module.heard_at[1] - ok, std::chrono::milliseconds(50000));
  EXPECT_EQ(hwsim::uart_received(), dial + "\r\nAT+CHUP\r\n");
  EXPECT_EQ(nextExchangeShows(), "AT\r\r\nOK\n") << "the hang-up's answer is dropped";
}

TEST_F(Driver, CallNotAnsweredStartsItsFiftySecondsAfterTheDialLimit) {
  CapturedStdout out;
  Script module({Step{"ATD12345;\r\n", 0, "ATD12345;\r"}, Step{"AT+CHUP\r\n", 0, "AT+CHUP\r\r\nOK\r\n"}},
                120000);
  TavikC.PhoneCall("12345");
  module.join();
  EXPECT_EQ(out.take(), "ATD12345;\rCall disconnected\n");
  // No OK: the dial's 10000 ms limit runs out, then the call is held.
  EXPECT_EQ(module.heard_at[1], wholeMs(module.heard_at[0]) + std::chrono::milliseconds(10000 + 50000));
  EXPECT_EQ(nextExchangeShows(), "AT\r\r\nOK\n");
}

// ---- refused numbers and texts -----------------------------------------

struct Refusal {
  const char* name;
  std::string number;
  std::string text;  // "CALL": the number is dialled instead; "HELD": with a hold time
  std::string shown;
};
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

const std::string CALL_REFUSED =
    "Call refused: the number must be 1 to 27 characters of 0-9, * and #, with + only at the start\n";
const std::string NUMBER_REFUSED =
    "Message refused: the number must be 1 to 20 characters of 0-9, * and #, with + only at the "
    "start\n";
const std::string TEXT_REFUSED =
    "Message refused: the text holds a byte 26 or 27, which would end or cancel it early\n";

class Refused : public Driver, public ::testing::WithParamInterface<Refusal> {};

TEST_P(Refused, PrintsOneLineAndSendsNothing) {
  const Refusal& r = GetParam();
  CapturedStdout out;
  Clock::time_point before = Clock::now();
  if (r.text == "CALL") {
    TavikC.PhoneCall(r.number.c_str());
  } else if (r.text == "HELD") {
    EXPECT_EQ(TavikC.PhoneCall(r.number.c_str(), 1000), 0);
  } else {
    EXPECT_EQ(TavikC.SendingShortMessage(r.number.c_str(), r.text.c_str()), 0);
  }
  EXPECT_LT(msBetween(before, Clock::now()), 100) << "no exchange was begun";
  EXPECT_EQ(out.take(), r.shown);
  EXPECT_EQ(receivedAfter(150), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refused,
    ::testing::Values(
        Refusal{"CallEmptyNumber", "", "CALL", CALL_REFUSED},
        Refusal{"CallNumberOf28", std::string(LONGEST_DIAL_NUMBER) + "1", "CALL", CALL_REFUSED},
        Refusal{"CallNumberEndingTheLine", "123\r\nAT+CMGD=1", "CALL", CALL_REFUSED},
        Refusal{"CallNumberWithSemicolon", "123;H", "CALL", CALL_REFUSED},
        Refusal{"CallPlusInside", "12+3", "CALL", CALL_REFUSED},
        Refusal{"CallLetters", "ABC", "CALL", CALL_REFUSED},
        Refusal{"HeldCallNumberEndingTheLine", "123\r\nATH", "HELD", CALL_REFUSED},
        Refusal{"HeldCallNumberOf28", std::string(LONGEST_DIAL_NUMBER) + "1", "HELD", CALL_REFUSED},
        Refusal{"MessageNumberOf21", "+12345678901234567890", "Hi", NUMBER_REFUSED},
        Refusal{"MessageNumberWithQuote", "123\",\"456", "Hi", NUMBER_REFUSED},
        Refusal{"MessageNumberWithBlank", "123 456", "Hi", NUMBER_REFUSED},
        Refusal{"MessageEmptyNumber", "", "Hi", NUMBER_REFUSED},
        Refusal{"TextWithCtrlZ", "12345", "Hi\x1a" "AT+CMGD=1", TEXT_REFUSED},
        Refusal{"TextWithEsc", "12345", "Hi\x1b" "ATD1;", TEXT_REFUSED}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// ---- sending a message ----------------------------------------------------

constexpr char LONGEST_MESSAGE_NUMBER[] = "+1234567890123456789";  // 20
const std::string HEADER = std::string("AT+CMGS=\"") + LONGEST_MESSAGE_NUMBER + "\"";

std::vector<Step> sendingModule(const std::string& text, const std::string& sent_reply) {
  return {answer("AT+CMGF=1", OK),
          answer(HEADER, "\r\n> "),
          // The module echoes the text and prompts again after its CR.
          Step{text + "\r\n" + CTRL_Z, 0, text + "\r\n> ", LINE_PACE_US},
          Step{"\r\n", 300, sent_reply, LINE_PACE_US}};
}

TEST_F(Driver, MessageSent) {
  CapturedStdout out;
  int result;
  {
    Script module(sendingModule("Hello, world", "\r\n+CMGS: 7\r\n\r\nOK\r\n"));
    result = TavikC.SendingShortMessage(LONGEST_MESSAGE_NUMBER, "Hello, world");
  }
  EXPECT_EQ(result, 1);
  EXPECT_EQ(receivedAfter(0), "AT+CMGF=1\r\n" + HEADER + "\r\nHello, world\r\n" + CTRL_Z + "\r\n");
  EXPECT_EQ(out.take(),
            "Setting SMS mode...\nAT+CMGF=1\r\r\nOK\nSending Short Message\n" + HEADER +
                "\r\r\n>\n\r\n+CMGS: 7\r\n\r\nOK\nSent successfully \n");
}

TEST_F(Driver, EmptyMessageIsCrLfAndCtrlZ) {
  CapturedStdout out;
  int result;
  {
    Script module(sendingModule("", "\r\n+CMGS: 8\r\n\r\nOK\r\n"));
    result = TavikC.SendingShortMessage(LONGEST_MESSAGE_NUMBER, "");
  }
  EXPECT_EQ(result, 1);
  EXPECT_EQ(receivedAfter(0), "AT+CMGF=1\r\n" + HEADER + "\r\n\r\n" + CTRL_Z + "\r\n");
}

TEST_F(Driver, MessageWithoutPromptIsNotSent) {
  CapturedStdout out;
  int result;
  {
    Script module({answer("AT+CMGF=1", OK), answer("AT+CMGS=\"12345\"", "\r\n+CMS ERROR: 500\r\n")});
    result = TavikC.SendingShortMessage("12345", "Hello");
  }
  EXPECT_EQ(result, 0);
  EXPECT_EQ(receivedAfter(300), "AT+CMGF=1\r\nAT+CMGS=\"12345\"\r\n");
  std::string shown = out.take();
  EXPECT_NE(shown.find("+CMS ERROR: 500\r\nerror 0\n"), std::string::npos) << shown;
}

TEST_F(Driver, MessageWithoutOkAfterTwentySeconds) {
  CapturedStdout out;
  int result;
  Clock::time_point sent_at;
  {
    Script module(sendingModule("Hello", "\r\n+CMS ERROR: 500\r\n"));
    result = TavikC.SendingShortMessage(LONGEST_MESSAGE_NUMBER, "Hello");
    module.join();
    sent_at = module.heard_at[3];
  }
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Clock::now(), wholeMs(sent_at) + std::chrono::milliseconds(20000));
  std::string shown = out.take();
  EXPECT_TRUE(endsWith(shown, "\r\n+CMS ERROR: 500\r\nerror \n")) << shown;
}

// ---- reading a message ----------------------------------------------------

const std::string LONG_TEXT(400, 'w');
const std::string SILENT = "error: the module went silent for 5 s before the \"OK\" that ends the message\n";
const std::string HEADER_REST = " \"REC UNREAD\",\"+447700900123\",\"\",\"26/12/22,06:10:00+04\"\r\n";

std::vector<Step> readingModule(const std::string& cmgr_reply) {
  return {answer("AT+CMGF=1", OK), answer("AT+CPMS=\"SM\",\"SM\",\"SM\"", "\r\n+CPMS: 1,30,1,30,1,30\r\n" + OK),
          answer("AT+CMGR=1", cmgr_reply)};
}

struct ReadCase {
  const char* name;
  std::string cmgr_reply;  // after the echo of AT+CMGR=1
  int result;
  std::string printed;     // what follows the exchange's own output
  std::string left;        // what stays in the port
};
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class Reading : public Driver, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(Reading, PrintsTheRestOfTheAnswerUpToOk) {
  const ReadCase& c = GetParam();
  CapturedStdout out;
  int result;
  {
    Script module(readingModule(c.cmgr_reply));
    result = TavikC.ReceivingShortMessage();
  }
  EXPECT_EQ(result, c.result);
  std::string shown = out.take();
  EXPECT_TRUE(endsWith(shown, c.printed)) << shown;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::string left;
  while (Serial.available() > 0) left += static_cast<char>(Serial.read());
  EXPECT_EQ(left, c.left);
}


// A stored message's answer as the module frames it: the header's rest, the
// text, its line end, then the final OK on a line of its own.
std::string stored(const std::string& text) { return "\r\n+CMGR:" + HEADER_REST + text + "\r\n" + OK; }
// What the driver prints of it after the exchange's own output.
std::string printed(const std::string& text) { return "+CMGR:\n" + HEADER_REST + text + "\r\n\r\nOK\n"; }
// Answers that fill the 200-byte buffer exactly, or by one byte more: the
// rest after "+CMGR:" is 199 or 200 bytes.
const std::string FILLS_THE_BUFFER(199 - 8, 'v');
const std::string ONE_OVER_THE_BUFFER(200 - 8, 'v');

INSTANTIATE_TEST_SUITE_P(
    Cases, Reading,
    ::testing::Values(
        ReadCase{"Message", stored("See you at 6"), 1,
                 "AT+CMGR=1\r\r\n" + printed("See you at 6"), ""},
        // "OK" inside the text does not end it: only the final result does.
        ReadCase{"TextStartingWithOk", stored("OK, see you at 6 near the station"), 1,
                 printed("OK, see you at 6 near the station"), ""},
        ReadCase{"TextHoldingOk", stored("Is it OK with you?"), 1, printed("Is it OK with you?"), ""},
        ReadCase{"TextEndingWithOk", stored("See you, OK"), 1, printed("See you, OK"), ""},
        ReadCase{"OkAsALineOfItsOwn", stored("Are you there?\r\nOK\r\nthen come"), 1,
                 printed("Are you there?\r\nOK\r\nthen come"), ""},
        ReadCase{"TextOfOnlyOk", stored("OK"), 1, printed("OK"), ""},
        ReadCase{"NoMessageAtIndexOne", OK, 0, "AT+CMGR=1\r\r\nOK\r\nerror 0\n", ""},
        ReadCase{"ErrorAnswer", "\r\n+CMS ERROR: 321\r\n", 0, "\r\n+CMS ERROR: 321\r\nerror 0\n", ""},
        // Longer than the 200-byte buffer, and printed whole all the same.
        ReadCase{"LongAnswer", stored(LONG_TEXT), 1, printed(LONG_TEXT), ""},
        ReadCase{"AnswerOfExactlyTheBuffer", "\r\n+CMGR:" + FILLS_THE_BUFFER + "\r\n" + OK, 1,
                 "+CMGR:\n" + FILLS_THE_BUFFER + "\r\n\r\nOK\n", ""},
        ReadCase{"AnswerOneByteOverTheBuffer", "\r\n+CMGR:" + ONE_OVER_THE_BUFFER + "\r\n" + OK, 1,
                 "+CMGR:\n" + ONE_OVER_THE_BUFFER + "\r\n\r\nOK\n", ""}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST_F(Driver, ReadFromAModuleThatFallsSilentEndsAfterFiveSecondsWithoutAByte) {
  CapturedStdout out;
  int result;
  Clock::time_point second_part;
  {
    // A pause shorter than the bound does not end the read; the silence after
    // the second part does.
    std::vector<Step> steps = readingModule("\r\n+CMGR:" + HEADER_REST + "Half");
    steps.push_back(Step{"", 3000, " a mess"});
    Script module(steps);
    result = TavikC.ReceivingShortMessage();
    module.join();
    second_part = module.heard_at[3];
  }
  EXPECT_EQ(result, 0);
  // The second part arrives 3000 ms after the first has been sent; five
  // seconds of silence after it end the read.
  EXPECT_EQ(Clock::now(),
            wholeMs(second_part + std::chrono::milliseconds(3000)) + std::chrono::milliseconds(5000));
  std::string shown = out.take();
  EXPECT_TRUE(endsWith(shown, "+CMGR:\n" + SILENT)) << shown;
}

TEST_F(Driver, ReadWaitsAtMostFiveSecondsForTheFirstByte) {
  CapturedStdout out;
  int result;
  {
    Script module(readingModule("\r\n+CMGR:"));
    result = TavikC.ReceivingShortMessage();
  }
  EXPECT_EQ(result, 0);
  std::string shown = out.take();
  EXPECT_TRUE(endsWith(shown, "+CMGR:\n" + SILENT)) << shown;
}

TEST_F(Driver, ReadThatFallsSilentAfterMoreThanTheBufferEndsTheLineFirst) {
  CapturedStdout out;
  int result;
  {
    Script module(readingModule("\r\n+CMGR:" + HEADER_REST + LONG_TEXT));
    result = TavikC.ReceivingShortMessage();
  }
  EXPECT_EQ(result, 0);
  std::string shown = out.take();
  // What left the buffer was printed; the error stands on a line of its own.
  size_t printed = HEADER_REST.size() + LONG_TEXT.size() - 199;
  EXPECT_TRUE(endsWith(shown, "+CMGR:\n" + (HEADER_REST + LONG_TEXT).substr(0, printed) + "\n" + SILENT))
      << shown;
}

}  // namespace
