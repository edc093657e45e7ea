// The example programs on the simulated board, each with a virtual module of
// its own: their answers and their exit statuses (0 done, 1 failed, 2 wrong
// arguments).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/child.h"

using testsupport::ChildOptions;
using testsupport::ChildResult;

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

constexpr int DONE = 0, FAILED = 1, USAGE = 2;

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A folder of the test's own for a script of replies or a SIM store.
class Example {
 public:
  Example() {
    char name[] = "/tmp/examples_test.XXXXXX";
    if (mkdtemp(name)) dir_ = name;
  }
  ~Example() {
    for (const std::string& file : files_) std::remove(file.c_str());
    rmdir(dir_.c_str());
  }

  // The variable, naming a file of the test's own that holds text.
  std::pair<std::string, std::string> file(const std::string& variable, const std::string& text) {
    std::string path = dir_ + "/" + variable;
    std::ofstream(path) << text;
    files_.push_back(path);
    return {variable, path};
  }

  ChildResult run(const std::string& name, const std::vector<std::string>& args, Env env = {},
                  double timeout_s = 90) {
    ChildOptions options;
    options.env = std::move(env);
    options.env.emplace_back("HWSIM_MODEM", "on");
    options.env.emplace_back("HWSIM_MODEM_REG_MS", "0");
    options.timeout_s = timeout_s;
    std::vector<std::string> argv = {name};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::run_child(testsupport::bin_path(name), argv, options);
  }

 private:
  std::string dir_;
  std::vector<std::string> files_;
};

// ---- wrong arguments: refused before the module is powered up -------------

struct WrongArguments {
  const char* name;
  std::string program;
  std::vector<std::string> args;
  std::string err;
};
void PrintTo(const WrongArguments& c, std::ostream* os) { *os << c.name; }

class ExampleArguments : public ::testing::TestWithParam<WrongArguments> {};

TEST_P(ExampleArguments, AreRefusedWithTheUsageAndNothingIsSent) {
  const WrongArguments& c = GetParam();
  Example example;
  ChildResult r = example.run(c.program, c.args, {}, 20);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, USAGE);
  EXPECT_EQ(r.err, c.err);
  // Not even the first probe of the power-on was shown.
  EXPECT_EQ(r.out, "");
}

const std::string SEND_USAGE = "usage: send-sms NUMBER TEXT\n";
const std::string CALL_USAGE = "usage: call NUMBER\n";
const std::string SEND_NUMBER =
    "send-sms: NUMBER must be 1 to 20 characters of 0-9, * and #, with + only at the start\n";
const std::string CALL_NUMBER =
    "call: NUMBER must be 1 to 27 characters of 0-9, * and #, with + only at the start\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, ExampleArguments,
    ::testing::Values(
        WrongArguments{"SendSmsWithoutArguments", "send-sms", {}, SEND_USAGE},
        WrongArguments{"SendSmsWithTooMany", "send-sms", {"123", "a", "b"}, SEND_USAGE},
        WrongArguments{"SendSmsNumberWithACommand", "send-sms", {"123;ATH", "Hi"}, SEND_NUMBER + SEND_USAGE},
        WrongArguments{"SendSmsNumberTooLong", "send-sms", {std::string(21, '1'), "Hi"}, SEND_NUMBER + SEND_USAGE},
        WrongArguments{"SendSmsEmptyNumber", "send-sms", {"", "Hi"}, SEND_NUMBER + SEND_USAGE},
        WrongArguments{"SendSmsTextWithCtrlZ", "send-sms", {"123", "Hi\x1a" "ATD1;"},
                       "send-sms: TEXT holds a byte 26 or 27, which would end or cancel it early\n" + SEND_USAGE},
        WrongArguments{"ReadSmsWithAnArgument", "read-sms", {"2"},
                       "read-sms: takes no arguments\nusage: read-sms\n"},
        WrongArguments{"CallWithoutArguments", "call", {}, CALL_USAGE},
        WrongArguments{"CallNumberWithALetter", "call", {"12a"}, CALL_NUMBER + CALL_USAGE},
        WrongArguments{"CallNumberTooLong", "call", {std::string(28, '1')}, CALL_NUMBER + CALL_USAGE},
        WrongArguments{"CallPlusInside", "call", {"12+3"}, CALL_NUMBER + CALL_USAGE}),
    [](const ::testing::TestParamInfo<WrongArguments>& info) { return std::string(info.param.name); });

// ---- messages ---------------------------------------------------------------

// On modules that echo the Ctrl-Z ending the text, on firmwares that do
// not, and with echo off.
class SendSmsEcho : public ::testing::TestWithParam<Env> {};
std::string echo_case_name(const ::testing::TestParamInfo<Env>& info) {
  const char* const NAMES[] = {"CtrlZEchoed", "CtrlZNotEchoed", "EchoOff"};
  return NAMES[info.index];
}

TEST_P(SendSmsEcho, SendsAMessage) {
  Example example;
  ChildResult r = example.run("send-sms", {"+447700900123", "See you at six"}, GetParam());
  ASSERT_FALSE(r.timed_out) << r.out;
  EXPECT_EQ(r.status, DONE) << r.out << r.err;
  EXPECT_TRUE(endsWith(r.out, "Sent successfully \nsend-sms: sent\n")) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Examples, SendSmsEcho,
                         ::testing::Values(Env{}, Env{{"HWSIM_MODEM_ECHO_CTRL_Z", "off"}},
                                           Env{{"HWSIM_MODEM_ECHO", "off"}}),
                         echo_case_name);

TEST(Examples, SendSmsWithoutThePromptFails) {
  Example example;
  ChildResult r = example.run(
      "send-sms", {"+447700900123", "Hi"},
      {example.file("HWSIM_MODEM_SCRIPT", "AT+CMGS=\"+447700900123\"\t\\r\\nERROR\\r\\n\n")});
  ASSERT_FALSE(r.timed_out) << r.out;
  EXPECT_EQ(r.status, FAILED) << r.out << r.err;
  EXPECT_TRUE(endsWith(r.out, "error 0\nsend-sms: not sent\n")) << r.out;
}

// The module took the text but the network refused it (+CMS ERROR: 500).
// The refusal comes a second after the text, well after the driver's 100 ms
// pause and drain, which would otherwise drop part of it.
TEST(Examples, SendSmsRefusedByTheNetworkFails) {
  Example example;
  ChildResult r = example.run("send-sms", {"+447700900123", "Hi"},
                              {{"HWSIM_MODEM_SMS_SEND", "error"}, {"HWSIM_MODEM_SMS_SEND_MS", "1000"}});
  ASSERT_FALSE(r.timed_out) << r.out;
  EXPECT_EQ(r.status, FAILED) << r.out << r.err;
  EXPECT_NE(r.out.find("+CMS ERROR: 500"), std::string::npos) << r.out;
  EXPECT_TRUE(endsWith(r.out, "error \nsend-sms: not sent\n")) << r.out;
}

TEST(Examples, ReadSmsPrintsTheStoredMessage) {
  Example example;
  ChildResult r = example.run(
      "read-sms", {},
      {example.file("HWSIM_MODEM_SMS", "+447700900123\t26/12/22,06:10:00+04\tSee you at six\n")});
  ASSERT_FALSE(r.timed_out) << r.out;
  EXPECT_EQ(r.status, DONE) << r.out << r.err;
  EXPECT_NE(r.out.find("+447700900123"), std::string::npos) << r.out;
  EXPECT_TRUE(endsWith(r.out, "See you at six\r\n\r\nOK\nread-sms: message read\n")) << r.out;
}

TEST(Examples, ReadSmsWithNoMessageAtTheIndexFails) {
  Example example;
  ChildResult r = example.run("read-sms", {});
  ASSERT_FALSE(r.timed_out) << r.out;
  EXPECT_EQ(r.status, FAILED) << r.out << r.err;
  EXPECT_TRUE(endsWith(r.out, "error 0\nread-sms: no message read\n")) << r.out;
}

// ---- calls ------------------------------------------------------------------

TEST(Examples, CallHoldsTheCallAndHangsUp) {
  Example example;
  ChildResult r = example.run("call", {"+447700900123"}, {}, 150);
  ASSERT_FALSE(r.timed_out) << r.out;
  EXPECT_EQ(r.status, DONE) << r.out << r.err;
  EXPECT_NE(r.out.find("ATD+447700900123;\r\r\nOK\n"), std::string::npos) << r.out;
  EXPECT_TRUE(endsWith(r.out, "Call disconnected\ncall: done\n")) << r.out;
}

// Each way a call does not come about ends the program at once, with status
// 1: the dial answered with a failure, no answer at all, or the call's end
// reported while it is held.
struct FailedCall {
  const char* name;
  std::string outcome;  // HWSIM_MODEM_CALL, empty: the default
  std::string script;   // rules for HWSIM_MODEM_SCRIPT, empty: none
  std::string end;      // how the output ends
};
void PrintTo(const FailedCall& c, std::ostream* os) { *os << c.name; }

class CallFailure : public ::testing::TestWithParam<FailedCall> {};

TEST_P(CallFailure, EndsWithStatusOne) {
  const FailedCall& c = GetParam();
  Example example;
  Env env;
  if (!c.outcome.empty()) env.emplace_back("HWSIM_MODEM_CALL", c.outcome);
  if (!c.script.empty()) env.push_back(example.file("HWSIM_MODEM_SCRIPT", c.script));
  ChildResult r = example.run("call", {"12345"}, env, 60);
  ASSERT_FALSE(r.timed_out) << r.out;
  EXPECT_EQ(r.status, FAILED) << r.out << r.err;
  EXPECT_TRUE(endsWith(r.out, c.end + "call: failed\n")) << r.out;
}

std::string dialFailed(const std::string& answer) {
  return "ATD12345;\r\r\n" + answer + "\nCall failed: the module answered the dial line with " + answer +
         "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, CallFailure,
    ::testing::Values(
        FailedCall{"Busy", "busy", "", dialFailed("BUSY")},
        FailedCall{"NoCarrier", "no-carrier", "", dialFailed("NO CARRIER")},
        FailedCall{"NoAnswer", "no-answer", "", dialFailed("NO ANSWER")},
        FailedCall{"Error", "error", "", dialFailed("ERROR")},
        FailedCall{"Silence", "", "ATD12345;\t\n",
                   "ATD12345;\r\nCall failed: the module answered the dial line with nothing in 10 s\n"},
        FailedCall{"EndedWhileHeld", "", "ATD12345;\t\\r\\nOK\\r\\n\\r\\nNO CARRIER\\r\\n\n",
                   "\r\nNO CARRIER\nCall ended early: NO CARRIER\n"}),
    [](const ::testing::TestParamInfo<FailedCall>& info) { return std::string(info.param.name); });

}  // namespace
