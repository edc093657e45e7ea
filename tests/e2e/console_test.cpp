// gsm-console end to end, as a user runs it: a child process on its own
// simulated board, standard input fed, standard output read, the virtual
// module configured by environment.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child.h"

using testsupport::ChildOptions;
using testsupport::ChildResult;

namespace {

const std::string PROMPT = "Please input the AT command\n:";
const std::string REFUSED = "Command refused: longer than 99 characters, nothing sent\n";
constexpr int POWER_KEY = 4;

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

struct PinChange {
  unsigned long long t_ns;
  int level;
};

// A folder of the test's own for the trace and the script.
class Console : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/console_test.XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override {
    for (const std::string& path : {tracePath(), scriptPath(), logPath(), storePath()}) {
      std::remove(path.c_str());
    }
    rmdir(dir_.c_str());
  }
  std::string tracePath() const { return dir_ + "/trace"; }
  std::string scriptPath() const { return dir_ + "/script"; }
  std::string logPath() const { return dir_ + "/modem.log"; }
  std::string storePath() const { return dir_ + "/sms"; }

  ChildResult run(const std::string& input, std::vector<std::pair<std::string, std::string>> env,
                  double timeout_s = 60, ChildOptions options = {},
                  std::vector<std::string> args = {"gsm-console"}) {
    options.env = std::move(env);
    options.env.emplace_back("HWSIM_TRACE", tracePath());
    options.env.emplace_back("HWSIM_MODEM_LOG", logPath());
    options.input = input;
    options.timeout_s = timeout_s;
    return testsupport::run_child(testsupport::bin_path("gsm-console"), args, options);
  }

  // Every byte the module received, from the module's log: records of a
  // direction byte, 8 bytes of time, 4 bytes of count, then the bytes.
  std::string moduleHeard() const {
    std::ifstream log(logPath(), std::ios::binary);
    std::string heard;
    char direction;
    while (log.get(direction)) {
      uint64_t t_ns;
      uint32_t length;
      if (!log.read(reinterpret_cast<char*>(&t_ns), sizeof t_ns) ||
          !log.read(reinterpret_cast<char*>(&length), sizeof length)) {
        break;
      }
      std::string bytes(length, '\0');
      if (!log.read(&bytes[0], length)) break;
      if (direction == 'H') heard += bytes;
    }
    return heard;
  }

  // What the module received after the start-up's last command.
  std::string moduleHeardFromTheConsole() const {
    const std::string lastOfStartUp = "AT+COPS?\r\n";
    std::string heard = moduleHeard();
    size_t at = heard.find(lastOfStartUp);
    return at == std::string::npos ? "(no start-up)" : heard.substr(at + lastOfStartUp.size());
  }

  std::vector<PinChange> powerKeyTrace() const {
    std::vector<PinChange> changes;
    std::ifstream trace(tracePath());
    std::string line;
    while (std::getline(trace, line)) {
      std::istringstream fields(line);
      unsigned long long t;
      std::string kind;
      int pin, level;
      if (fields >> t >> kind >> pin >> level && kind == "PIN" && pin == POWER_KEY) {
        changes.push_back({t, level});
      }
    }
    return changes;
  }

  // Register writes that select GPIO 4's function or drive it.
  std::vector<std::string> powerKeyWrites() const {
    constexpr unsigned GPFSEL0 = 0x00, GPSET0 = 0x1c, GPCLR0 = 0x28;
    constexpr unsigned FSEL4_SHIFT = 12, FSEL_MASK = 7, KEY_BIT = 1u << POWER_KEY;
    std::vector<std::string> writes;
    std::ifstream trace(tracePath());
    std::string line;
    while (std::getline(trace, line)) {
      std::istringstream fields(line);
      unsigned long long t;
      std::string block, offset, direction, value;
      if (!(fields >> t >> block >> offset >> direction >> value)) continue;
      if (block != "GPIO" || direction != "W") continue;
      unsigned at = std::stoul(offset, nullptr, 16), v = std::stoul(value, nullptr, 16);
      if ((at == GPFSEL0 && ((v >> FSEL4_SHIFT) & FSEL_MASK) != 0) ||
          ((at == GPSET0 || at == GPCLR0) && (v & KEY_BIT))) {
        writes.push_back(line);
      }
    }
    return writes;
  }

  std::string dir_;
};

// ---- power-on -------------------------------------------------------------

TEST_F(Console, ModuleAlreadyOnAnswersTheFirstProbe) {
  ChildResult r = run("", {{"HWSIM_MODEM", "on"}});
  ASSERT_FALSE(r.timed_out) << r.out;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find("Wait 5 seconds...\n")), "AT\r\r\nOK\n") << r.out;
  EXPECT_EQ(r.out.find("Starting up..."), std::string::npos);
  EXPECT_NE(r.out.find("The module starts...\n" + PROMPT), std::string::npos) << r.out;
  EXPECT_TRUE(powerKeyTrace().empty()) << "the power key is not touched";
  EXPECT_TRUE(powerKeyWrites().empty()) << powerKeyWrites()[0];
}

TEST_F(Console, ModuleOffGetsOnePulseOfOneSecond) {
  // A slow boot, so that several probes follow the one pulse.
  ChildResult r = run("", {{"HWSIM_MODEM", "off"}, {"HWSIM_MODEM_BOOT_MS", "5000"}});
  ASSERT_FALSE(r.timed_out) << r.out;
  EXPECT_EQ(r.status, 0) << r.err;
  // The probe is sent but the module is silent: nothing comes before.
  EXPECT_EQ(r.out.rfind("Starting up...\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("OK\nWait 5 seconds...\n"), std::string::npos) << r.out;
  std::vector<PinChange> key = powerKeyTrace();
  std::vector<PinChange> highs;
  for (const PinChange& c : key) {
    if (c.level == 1) highs.push_back(c);
  }
  ASSERT_EQ(highs.size(), 1u) << "exactly one pulse";
  ASSERT_EQ(key.back().level, 0) << "left low";
  double held_ms = static_cast<double>(key.back().t_ns - highs[0].t_ns) / 1e6;
  EXPECT_GE(held_ms, 1000 - 1);
  EXPECT_LT(held_ms, 1000 + 300);
  EXPECT_FALSE(powerKeyWrites().empty()) << "the pin was set up and driven through its registers";
}

// ---- registration loop ----------------------------------------------------

// What a module that answers the first probe and is registered at once
// hears in the start-up.
const std::string START_UP_HEARD =
    "AT\r\nAT+CGMR\r\nAT+CPIN?\r\nAT+CSQ\r\nAT+CGREG?\r\nAT+CGREG?\r\nAT+COPS?\r\n";
const std::string NOT_REGISTERED = "The module is not registered on the network after 2 s";

TEST_F(Console, RegisteredAtOnceTakesTheStartUpOfOneQuery) {
  ChildResult r = run("", {{"HWSIM_MODEM", "on"}, {"HWSIM_MODEM_REG_MS", "0"}});
  ASSERT_FALSE(r.timed_out) << r.out;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(moduleHeard(), START_UP_HEARD);
  EXPECT_NE(r.out.find("AT+CGREG?\r\r\n+CGREG: 0,1\nAT+COPS?\r\r\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Network: "), std::string::npos) << "nothing changed, nothing said";
}

struct Registration {
  const char* name;
  std::vector<std::pair<std::string, std::string>> env;
  std::string script;               // rules for HWSIM_MODEM_SCRIPT, empty: none
  std::vector<std::string> lines;   // said before the prompt, in this order
  bool registers;                   // or the wait runs out
};
void PrintTo(const Registration& r, std::ostream* os) { *os << r.name; }

class RegistrationLoop : public Console, public ::testing::WithParamInterface<Registration> {};

TEST_P(RegistrationLoop, EndsAtHomeOrRoamingOrAfterTheWait) {
  const Registration& c = GetParam();
  auto env = c.env;
  env.emplace_back("HWSIM_MODEM", "on");
  if (!c.script.empty()) {
    std::ofstream(scriptPath()) << c.script;
    env.emplace_back("HWSIM_MODEM_SCRIPT", scriptPath());
  }
  ChildResult r = run("", env, 60, {}, {"gsm-console", "--network-wait", "2"});
  ASSERT_FALSE(r.timed_out) << r.out;
  EXPECT_EQ(r.status, 0) << r.err;
  size_t at = 0;
  for (const std::string& line : c.lines) {
    size_t found = r.out.find("\n" + line, at);
    ASSERT_NE(found, std::string::npos) << "no '" << line << "' after byte " << at << " in " << r.out;
    at = found + 1;
  }
  // The operator and the prompt come after the loop.
  EXPECT_NE(r.out.find("+COPS: ", at), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("The module starts...\n" + PROMPT, at), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(NOT_REGISTERED) != std::string::npos, !c.registers) << r.out;
  EXPECT_EQ(count(moduleHeard(), "AT+CGACT?"), 0u) << "the attach query is no test of registration";
  if (!c.registers) {
    // The wait was the loop's: queried again and again for 2 s.
    EXPECT_GE(count(moduleHeard(), "AT+CGREG?\r\n"), 4u) << moduleHeard();
  }
}

const std::string REPORT_MODE_2 =
    "AT+CGREG?\t\\r\\n+CGREG: 2,1,\"3AF2\",\"9AE1\"\\r\\n\\r\\nOK\\r\\n\n";

INSTANTIATE_TEST_SUITE_P(
    States, RegistrationLoop,
    ::testing::Values(
        // The module registers while the loop asks: each change said once.
        Registration{"SearchingThenHome", {{"HWSIM_MODEM_REG_MS", "6000"}}, "",
                     {"+CGREG: 0,2", "Network: searching\n", "+CGREG: 0,1\nNetwork: registered\n"}, true},
        Registration{"RoamingWithEchoOff",
                     {{"HWSIM_MODEM_REG", "5"}, {"HWSIM_MODEM_REG_MS", "0"}, {"HWSIM_MODEM_ECHO", "off"}},
                     "", {"+CGREG: 0,5\n"}, true},
        Registration{"ReportMode2WithEchoOff", {{"HWSIM_MODEM_ECHO", "off"}}, REPORT_MODE_2,
                     {"+CGREG: 2,1\n"}, true},
        Registration{"Denied", {{"HWSIM_MODEM_REG", "3"}, {"HWSIM_MODEM_REG_MS", "0"}}, "",
                     {"Network: denied\n",
                      NOT_REGISTERED + " (last state: denied): commands that need the network will fail\n"},
                     false},
        Registration{"NeverRegisters", {},
                     "# searching for ever\nAT+CGREG?\t\\r\\n+CGREG: 0,2\\r\\n\\r\\nOK\\r\\n\n",
                     {"Network: searching\n",
                      NOT_REGISTERED + " (last state: searching): commands that need the network will fail\n"},
                     false}),
    [](const ::testing::TestParamInfo<Registration>& info) { return std::string(info.param.name); });

// ---- the loop -------------------------------------------------------------

std::string afterPowerOn(const std::string& out) {
  size_t at = out.find("The module starts...\n");
  return at == std::string::npos ? "" : out.substr(at + 21);
}

TEST_F(Console, LineOfTwoWordsGivesTwoPasses) {
  ChildResult r = run("AT ATI\n", {{"HWSIM_MODEM", "on"}});
  ASSERT_FALSE(r.timed_out) << r.out;
  EXPECT_EQ(r.status, 0) << r.err;
  std::string passes = afterPowerOn(r.out);
  // The answer to each word, for two seconds; then the pass at the end of
  // input.
  ASSERT_EQ(passes.rfind(PROMPT + "AT\r\r\nOK\r\n" + PROMPT + "ATI\r", 0), 0u) << passes;
  EXPECT_EQ(count(passes, PROMPT), 3u);
  EXPECT_EQ(passes.substr(passes.size() - PROMPT.size() - 1), PROMPT + "\n");
}

TEST_F(Console, OverLongWordIsRefusedAndTheNextIsSent) {
  const std::string tooLong(100, 'A');
  const std::string longest(99, 'B');
  ChildResult r = run(tooLong + " AT " + longest + "\n", {{"HWSIM_MODEM", "on"}});
  ASSERT_FALSE(r.timed_out) << r.out;
  EXPECT_EQ(r.status, 0) << r.err;
  std::string passes = afterPowerOn(r.out);
  EXPECT_EQ(passes.rfind(PROMPT + REFUSED + PROMPT + "AT\r\r\nOK\r\n" + PROMPT, 0), 0u) << passes;
  EXPECT_EQ(passes.find("AAAA"), std::string::npos) << "nothing of it reached the module";
  // A word of 99 characters fits, and the module echoes it.
  EXPECT_NE(passes.find(longest + "\r"), std::string::npos) << passes;
}

TEST_F(Console, EndOfInputEndsTheConsole) {
  // A last word without a line end is still sent.
  ChildResult r = run("AT", {{"HWSIM_MODEM", "on"}});
  ASSERT_FALSE(r.timed_out) << r.out;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(afterPowerOn(r.out), PROMPT + "AT\r\r\nOK\r\n" + PROMPT + "\n");
}

TEST_F(Console, PromptReachesAPipeWhileTheConsoleWaits) {
  ChildOptions options;
  options.env = {{"HWSIM_MODEM", "on"}};
  options.keep_stdin_open = true;
  options.timeout_s = 20;
  ChildResult r =
      testsupport::run_child(testsupport::bin_path("gsm-console"), {"gsm-console"}, options);
  EXPECT_TRUE(r.timed_out);
  // Killed while it waits for a word: what it had printed was flushed.
  EXPECT_EQ(afterPowerOn(r.out), PROMPT);
}

// Each typed word reaches the module once, so what is shown is the answer to
// that one command: a second copy of a dial answers ERROR while the call is
// up, and one of a message's header becomes the message's text.
struct OneCommand {
  const char* name;
  std::string input;
  std::string heard;   // all that the module receives after the start-up
  std::string shown;   // the console's output after the start-up
  bool storeMessage;   // a message at index 1 of the SIM
};
void PrintTo(const OneCommand& c, std::ostream* os) { *os << c.name; }

class TypedCommand : public Console, public ::testing::WithParamInterface<OneCommand> {};

TEST_P(TypedCommand, ReachesTheModuleOnceAndItsAnswerIsShown) {
  const OneCommand& c = GetParam();
  std::vector<std::pair<std::string, std::string>> env = {{"HWSIM_MODEM", "on"},
                                                          {"HWSIM_MODEM_REG_MS", "0"}};
  if (c.storeMessage) {
    std::ofstream(storePath()) << "+447700900123\t26/12/22,06:10:00+04\tSee you at six\n";
    env.emplace_back("HWSIM_MODEM_SMS", storePath());
  }
  ChildResult r = run(c.input, env);
  ASSERT_FALSE(r.timed_out) << r.out;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(moduleHeardFromTheConsole(), c.heard);
  EXPECT_EQ(afterPowerOn(r.out), c.shown + PROMPT + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Commands, TypedCommand,
    ::testing::Values(
        OneCommand{"Dial", "ATD+4915112345;\n", "ATD+4915112345;\r\n",
                   PROMPT + "ATD+4915112345;\r\r\nOK\r\n", false},
        // The message is gone: the read that follows finds nothing there.
        OneCommand{"Delete", "AT+CMGF=1 AT+CMGD=1 AT+CMGR=1\n",
                   "AT+CMGF=1\r\nAT+CMGD=1\r\nAT+CMGR=1\r\n",
                   PROMPT + "AT+CMGF=1\r\r\nOK\r\n" + PROMPT + "AT+CMGD=1\r\r\nOK\r\n" + PROMPT +
                       "AT+CMGR=1\r\r\nOK\r\n",
                   true},
        // The header opens message entry and the module shows its prompt;
        // nothing has become the message's text.
        OneCommand{"MessageHeader", "AT+CMGF=1 AT+CMGS=\"+4915112345\"\n",
                   "AT+CMGF=1\r\nAT+CMGS=\"+4915112345\"\r\n",
                   PROMPT + "AT+CMGF=1\r\r\nOK\r\n" + PROMPT + "AT+CMGS=\"+4915112345\"\r\r\n> ",
                   false}),
    [](const ::testing::TestParamInfo<OneCommand>& info) { return std::string(info.param.name); });

// Started with a standard descriptor closed, the console must not be given
// that number for the module's line: its prompt would go to the module as if
// typed, or its reads would take the module's bytes.
TEST_F(Console, ClosedStandardOutputLeavesTheModuleLineAlone) {
  ChildOptions options;
  options.close_stdout = true;
  ChildResult r = run("AT\n", {{"HWSIM_MODEM", "on"}, {"HWSIM_MODEM_REG_MS", "0"}}, 60, options);
  ASSERT_FALSE(r.timed_out) << "the console hung";
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(moduleHeardFromTheConsole(), "AT\r\n");
  EXPECT_EQ(moduleHeard().find("Please input"), std::string::npos) << moduleHeard();
  EXPECT_EQ(moduleHeard().find("Wait 5 seconds"), std::string::npos) << moduleHeard();
}

// Without the trace and the module's log, whose files would take the number
// first: the first descriptor the board opens is then the module's own end of
// the line, and the console would read its own commands there.
TEST_F(Console, ClosedStandardInputIsTheEndOfInput) {
  ChildOptions options;
  options.env = {{"HWSIM_MODEM", "on"}, {"HWSIM_MODEM_REG_MS", "0"}};
  options.close_stdin = true;
  options.timeout_s = 30;
  ChildResult r =
      testsupport::run_child(testsupport::bin_path("gsm-console"), {"gsm-console"}, options);
  ASSERT_FALSE(r.timed_out) << "the console hung: " << r.out;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(afterPowerOn(r.out), PROMPT + "\n");
}

}  // namespace
