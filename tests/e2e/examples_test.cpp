// The example programs on the simulated board, each with a virtual module of
// its own.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/child.h"

using testsupport::ChildOptions;
using testsupport::ChildResult;

namespace {

ChildResult runExample(const std::string& name, const std::vector<std::string>& args,
                       std::vector<std::pair<std::string, std::string>> env = {},
                       double timeout_s = 90) {
  ChildOptions options;
  options.env = std::move(env);
  options.env.emplace_back("HWSIM_MODEM", "on");
  options.timeout_s = timeout_s;
  std::vector<std::string> argv = {name};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::run_child(testsupport::bin_path(name), argv, options);
}

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(Examples, SendSmsSendsAMessage) {
  ChildResult r = runExample("send-sms", {"+447700900123", "See you at six"});
  ASSERT_FALSE(r.timed_out) << r.out;
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(endsWith(r.out, "Sent successfully \nsend-sms: sent\n")) << r.out;
}

TEST(Examples, SendSmsRefusesANumberThatIsNoDialString) {
  ChildResult r = runExample("send-sms", {"123;ATH", "Hi"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(endsWith(r.out,
                       "Message refused: the number must be 1 to 20 characters of 0-9, * and #, "
                       "with + only at the start\nsend-sms: not sent\n"))
      << r.out;
}

TEST(Examples, ReadSmsPrintsTheStoredMessage) {
  char dir[] = "/tmp/examples_test.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string store = std::string(dir) + "/sms";
  std::ofstream(store) << "+447700900123\t26/12/22,06:10:00+04\tSee you at six\n";
  ChildResult r = runExample("read-sms", {}, {{"HWSIM_MODEM_SMS", store}});
  std::remove(store.c_str());
  rmdir(dir);
  ASSERT_FALSE(r.timed_out) << r.out;
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("+447700900123"), std::string::npos) << r.out;
  EXPECT_TRUE(endsWith(r.out, "See you at six\r\n\r\nOK\nread-sms: message read\n")) << r.out;
}

TEST(Examples, ReadSmsWithAnEmptyStore) {
  ChildResult r = runExample("read-sms", {});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(endsWith(r.out, "error 0\nread-sms: no message read\n")) << r.out;
}

TEST(Examples, CallHoldsTheCallAndHangsUp) {
  ChildResult r = runExample("call", {"+447700900123"}, {}, 150);
  ASSERT_FALSE(r.timed_out) << r.out;
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("ATD+447700900123;\r\r\nOK\n"), std::string::npos) << r.out;
  EXPECT_TRUE(endsWith(r.out, "Call disconnected\ncall: done\n")) << r.out;
}

// The call tests nothing: whatever the module answers to the dial line, the
// 50 seconds are waited out (after the dial's 10 s limit) and the hang-up
// is sent.
class CallOutcome : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(CallOutcome, IsShownAndTheCallIsStillWaitedOut) {
  auto [outcome, answer] = GetParam();
  ChildResult r = runExample("call", {"12345"}, {{"HWSIM_MODEM_CALL", outcome}}, 150);
  ASSERT_FALSE(r.timed_out) << r.out;
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(std::string("ATD12345;\r\r\n") + answer + "\r\nCall disconnected\n"),
            std::string::npos)
      << r.out;
}

INSTANTIATE_TEST_SUITE_P(Outcomes, CallOutcome,
                         ::testing::Values(std::make_pair("busy", "BUSY"),
                                           std::make_pair("no-carrier", "NO CARRIER"),
                                           std::make_pair("no-answer", "NO ANSWER"),
                                           std::make_pair("error", "ERROR")),
                         [](const auto& info) {
                           std::string name = info.param.first;
                           name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                           return name;
                         });

TEST(Examples, UsageWithoutArguments) {
  for (const char* name : {"send-sms", "call"}) {
    ChildResult r = runExample(name, {});
    EXPECT_EQ(r.status, 2) << name;
    EXPECT_EQ(r.err, std::string("usage: ") + name + (name[0] == 's' ? " NUMBER TEXT\n" : " NUMBER\n"));
  }
}

}  // namespace
