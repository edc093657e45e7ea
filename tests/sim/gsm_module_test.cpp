// The virtual GSM module on its own, on a clock that the tests move: what it
// answers, when, and how it behaves around its power key, the network, the
// script of replies, calls and text messages.
#include "sim/modem/gsm_module.h"
#include "tests/sim/clocked_module.h"
#include "tests/support/death_tests.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using hwsim::CallOutcome;
using hwsim::GsmModule;
using hwsim::ModemPower;
using hwsim::ModemSettings;

using hwsim::MS;
using hwsim::message;
using hwsim::up_and_registered;
using Module = hwsim::ClockedModule;
using TimedByte = hwsim::TimedByte;
// A macro rather than a constant, so that it joins with the string literals beside it in the
// table.
#define IDENTITY "PiGSM Virtual VGM-1 Revision VGM1.19.0"

// ---- answers -------------------------------------------------------------

struct Exchange {
  const char* name;
  const char* input;     // sent at once
  const char* expected;  // everything the module sends back
};

// Each case gets a fresh module, so a setting such as ATE0 in one input cannot reach the next
// case.
class Answers : public Module, public ::testing::WithParamInterface<Exchange> {};

TEST_P(Answers, AreFramedAsRealModulesFrameThem) {
  make(up_and_registered());
  EXPECT_EQ(talk(GetParam().input, 300), GetParam().expected);
}

// An answer follows the echo of its line: "AT\r" comes back as it is, then "\r\nOK\r\n", hence the
// "\r\r\n" in most entries. ATE0 is still echoed because it takes effect after its own line, and
// the line behind it is not. In "ATJ\bI" the backspace removes the J from the command but is
// echoed like other bytes, so the module runs ATI. A line that does not begin with AT gets no
// answer. The names become test names, so they must be unique and made of letters, digits or
// underscores.
const Exchange ANSWERS[] = {
    {"Attention", "AT\r", "AT\r\r\nOK\r\n"},
    {"LowerCasePrefix", "at\r", "at\r\r\nOK\r\n"},
    {"MixedCaseCommand", "aT+csq\r", "aT+csq\r\r\n+CSQ: 18,0\r\n\r\nOK\r\n"},
    {"LineFeedAfterCrIsNotEchoed", "AT+CSQ\r\n", "AT+CSQ\r\r\n+CSQ: 18,0\r\n\r\nOK\r\n"},
    {"EchoOffStillEchoesItself", "ATE0\rAT+CSQ\r", "ATE0\r\r\nOK\r\n\r\n+CSQ: 18,0\r\n\r\nOK\r\n"},
    {"EchoBackOn", "ATE0\r\nATE1\r\nAT\r\n", "ATE0\r\r\nOK\r\n\r\nOK\r\nAT\r\r\nOK\r\n"},
    {"UnknownExtended", "AT+FOO\r", "AT+FOO\r\r\nERROR\r\n"},
    {"UnknownBasic", "ATJ\r", "ATJ\r\r\nERROR\r\n"},
    {"NotACommandIsOnlyEchoed", "hello\r", "hello\r"},
    {"EmptyLineIsOnlyEchoed", "\r\n", "\r"},
    {"Backspace", "ATJ\bI\r", "ATJ\bI\r\r\n" IDENTITY "\r\n\r\nOK\r\n"},
    {"Identity", "ATI\r", "ATI\r\r\n" IDENTITY "\r\n\r\nOK\r\n"},
    {"Revision", "AT+CGMR\r", "AT+CGMR\r\r\nVGM1.19.0\r\n\r\nOK\r\n"},
    {"Manufacturer", "AT+CGMI\r", "AT+CGMI\r\r\nPiGSM Virtual\r\n\r\nOK\r\n"},
    {"Model", "AT+CGMM\r", "AT+CGMM\r\r\nVGM-1\r\n\r\nOK\r\n"},
    {"SerialNumber", "AT+CGSN\r", "AT+CGSN\r\r\n990019000000010\r\n\r\nOK\r\n"},
    {"Pin", "AT+CPIN?\r", "AT+CPIN?\r\r\n+CPIN: READY\r\n\r\nOK\r\n"},
    {"CircuitRegistration", "AT+CREG?\r", "AT+CREG?\r\r\n+CREG: 0,1\r\n\r\nOK\r\n"},
    {"PacketRegistration", "AT+CGREG?\r", "AT+CGREG?\r\r\n+CGREG: 0,1\r\n\r\nOK\r\n"},
    {"ReportModeOne", "AT+CGREG=1\rAT+CGREG?\r",
     "AT+CGREG=1\r\r\nOK\r\nAT+CGREG?\r\r\n+CGREG: 1,1\r\n\r\nOK\r\n"},
    {"ReportModeTwoGivesTheLocation", "AT+CGREG=2\rAT+CGREG?\r",
     "AT+CGREG=2\r\r\nOK\r\nAT+CGREG?\r\r\n+CGREG: 2,1,\"3AF2\",\"9AE1\",0\r\n\r\nOK\r\n"},
    {"CircuitReportModeTwo", "AT+CREG=2\rAT+CREG?\r",
     "AT+CREG=2\r\r\nOK\r\nAT+CREG?\r\r\n+CREG: 2,1,\"3AF2\",\"9AE1\",0\r\n\r\nOK\r\n"},
    {"ReportModeOutOfRange", "AT+CGREG=3\r", "AT+CGREG=3\r\r\nERROR\r\n"},
    {"ReportModeTest", "AT+CGREG=?\r", "AT+CGREG=?\r\r\n+CGREG: (0-2)\r\n\r\nOK\r\n"},
    {"Attached", "AT+CGATT?\r", "AT+CGATT?\r\r\n+CGATT: 1\r\n\r\nOK\r\n"},
    {"Contexts", "AT+CGACT?\r", "AT+CGACT?\r\r\n+CGACT: 1,0\r\n\r\nOK\r\n"},
    {"Operator", "AT+COPS?\r", "AT+COPS?\r\r\n+COPS: 0,0,\"HWSIM NET\",0\r\n\r\nOK\r\n"},
    {"ReadOfAnExecCommand", "AT+CSQ?\r", "AT+CSQ?\r\r\nERROR\r\n"},
};

INSTANTIATE_TEST_SUITE_P(Module, Answers, ::testing::ValuesIn(ANSWERS),
                         [](const auto& info) { return std::string(info.param.name); });

// Both lines arrive together, yet the second is echoed after the first is answered. The record of
// received bytes keeps them as they came.
TEST_F(Module, AnswersOneLineAtATimeWithTheEchoOfTheNextAfterTheAnswer) {
  make(up_and_registered());
  EXPECT_EQ(talk("AT\rAT+CSQ\r"), "AT\r\r\nOK\r\nAT+CSQ\r\r\n+CSQ: 18,0\r\n\r\nOK\r\n");
  EXPECT_EQ(module_->received(), "AT\rAT+CSQ\r");
}

TEST_F(Module, CommandSplitOverManyWritesIsOneLine) {
  make(up_and_registered());
  std::string out;
  // A millisecond passes after each character. The LF comes in a write of its own and is still
  // dropped from the echo, so the module has to remember the CR across writes.
  for (char c : std::string("AT+CSQ\r\n")) out += talk(std::string(1, c), 1);
  out += run_ms(100);
  EXPECT_EQ(out, "AT+CSQ\r\r\n+CSQ: 18,0\r\n\r\nOK\r\n");
}

TEST_F(Module, PacesItsBytesAtTheLineRateAfterAShortDelay) {
  make(up_and_registered());
  // Uses receive instead of talk, so that the clock stands still until the run that gives the time
  // of each byte.
  module_->receive("AT+CSQ\r");
  uint64_t sent_at = now_;
  std::vector<TimedByte> bytes = run_timed_ms(100);
  std::string expected = "AT+CSQ\r\r\n+CSQ: 18,0\r\n\r\nOK\r\n";
  ASSERT_EQ(bytes.size(), expected.size());
  const uint64_t byte_ns = hwsim::ModemTiming().byte_ns;
  // The echo starts at once; the answer waits for the module to work.
  EXPECT_EQ(bytes[0].t_ns, sent_at);
  // Index of the answer's first byte: 7, the length of the echo "AT+CSQ\r".
  size_t answer = std::string("AT+CSQ\r").size();
  EXPECT_GE(bytes[answer].t_ns, sent_at + module_->timing().answer_ms * MS);
  // Starts one past the first byte of the answer, since the gap before that one is the module's
  // working time and not the pace of the line.
  for (size_t i = answer + 1; i < bytes.size(); ++i) {
    EXPECT_EQ(bytes[i].t_ns - bytes[i - 1].t_ns, byte_ns) << "byte " << i;
  }
  module_->set_burst(true);
  module_->receive("AT+CSQ\r");
  bytes = run_timed_ms(100);
  ASSERT_EQ(bytes.size(), expected.size());
  // In a burst the whole answer has one time stamp. The index still fits because the command and
  // its answer are the same as before.
  EXPECT_EQ(bytes.back().t_ns, bytes[answer].t_ns);
}

// ---- unsolicited reports ---------------------------------------------------

TEST_F(Module, ReportCanComeBetweenTheEchoAndTheAnswer) {
  make(up_and_registered());
  // Holds for one answer: the second AT below comes back without the report.
  module_->report_before_next_answer("RING");
  EXPECT_EQ(talk("AT\r"), "AT\r\r\nRING\r\n\r\nOK\r\n");
  EXPECT_EQ(talk("AT\r"), "AT\r\r\nOK\r\n");
  // Goes out without waiting for a command.
  module_->queue_report("+CMTI: \"SM\",3");
  EXPECT_EQ(run_ms(10), "\r\n+CMTI: \"SM\",3\r\n");
}

// ---- power key and start-up --------------------------------------------------

TEST_F(Module, IsSilentUntilItsPowerKeyIsHeldForASecond) {
  ModemSettings s;
  // The network is there at once, so that registration does not hold back the reports of the
  // start.
  s.timing.registration_ms = 0;
  make(s);
  EXPECT_EQ(module_->power(), ModemPower::Off);
  EXPECT_EQ(talk("AT\r", 2000), "");
  press_key(500);  // too short: nothing happens
  EXPECT_EQ(talk("AT\r", 3000), "");
  EXPECT_EQ(module_->power(), ModemPower::Off);
  // Bytes sent to a module that is off are recorded although they get no answer.
  EXPECT_EQ(module_->received(), "AT\rAT\r");

  press_key(1000);
  EXPECT_EQ(module_->power(), ModemPower::Booting);
  // Ends 100 ms before the boot time of 1500 ms is over. The command is lost and not kept for
  // later: the reports below show neither its echo nor an OK.
  EXPECT_EQ(talk("AT\r", 1400), "") << "still booting";
  std::vector<TimedByte> boot = run_timed_ms(5000);
  std::string reports;
  for (const TimedByte& b : boot) reports += b.byte;
  EXPECT_EQ(reports,
            "\r\nRDY\r\n\r\n+CFUN: 1\r\n\r\n+CPIN: READY\r\n\r\nCall Ready\r\n\r\nSMS Ready\r\n");
  // RDY after the boot time of 1.5 s from the release of the key.
  ASSERT_FALSE(boot.empty());
  // The 5000 ms run began 1400 ms after the key was released, so RDY comes 100 ms into it, at 1500
  // ms.
  EXPECT_EQ(boot.front().t_ns, now_ - 5000 * MS + 100 * MS);
  // Steps back over the CR LF that opens the report, to the first byte sent for it.
  size_t call_ready = reports.find("Call Ready") - 2;
  EXPECT_GE(boot[call_ready].t_ns - boot.front().t_ns, 2900 * MS);
  EXPECT_EQ(talk("AT\r"), "AT\r\r\nOK\r\n");

  // Any press that is long enough toggles the power; the module reports the switch-off before it
  // falls silent.
  press_key(1200);  // the same press switches it off again
  EXPECT_EQ(run_ms(100), "\r\nNORMAL POWER DOWN\r\n");
  EXPECT_EQ(module_->power(), ModemPower::Off);
  EXPECT_EQ(talk("AT\r", 3000), "");
}

TEST_F(Module, MessageCommandsFailUntilSmsReady) {
  ModemSettings s;
  // Keeps the default registration time, unlike the test above, so that there is a stretch in
  // which the module answers but the messages are not ready.
  make(s);
  press_key(1000);
  // 1800 ms after the release of the key. The output is dropped: it holds the first reports, which
  // the test of the power key checks.
  run_ms(1500 + 300);  // booted; the SIM is ready, the network not yet
  EXPECT_FALSE(module_->sms_ready());
  EXPECT_EQ(talk("AT+CMGF=1\r"), "AT+CMGF=1\r\r\n+CMS ERROR: 314\r\n") << "SIM busy";
  EXPECT_EQ(talk("AT+CPMS=\"SM\",\"SM\",\"SM\"\r"), "AT+CPMS=\"SM\",\"SM\",\"SM\"\r\r\n+CMS ERROR: 314\r\n");
  // The rest of the start-up. It begins with Call Ready, which shows that the earlier reports were
  // out before the message commands were tried.
  EXPECT_EQ(run_ms(3000), "\r\nCall Ready\r\n\r\nSMS Ready\r\n");
  EXPECT_EQ(talk("AT+CMGF=1\r"), "AT+CMGF=1\r\r\nOK\r\n");
}

TEST_F(Module, NoSimGivesTheCmeErrorAndNoNetwork) {
  ModemSettings s;
  s.sim_present = false;
  make(s);
  press_key(1000);
  // SMS Ready does not come without a SIM, though Call Ready does.
  EXPECT_EQ(run_ms(6000), "\r\nRDY\r\n\r\n+CFUN: 1\r\n\r\n+CPIN: NOT INSERTED\r\n\r\nCall Ready\r\n");
  EXPECT_EQ(talk("AT+CPIN?\r"), "AT+CPIN?\r\r\n+CME ERROR: 10\r\n");
  EXPECT_EQ(talk("AT+CGREG?\r"), "AT+CGREG?\r\r\n+CGREG: 0,0\r\n\r\nOK\r\n");
  // 310 says that there is no SIM, where 314 in the test above says that it is busy: a host may
  // try again after the second.
  EXPECT_EQ(talk("AT+CMGF=1\r"), "AT+CMGF=1\r\r\n+CMS ERROR: 310\r\n");
}

TEST_F(Module, EchoStoredOffStaysOffAfterPowerOn) {
  ModemSettings s;
  s.echo = false;
  make(s);
  press_key(1000);
  run_ms(6000);
  EXPECT_EQ(talk("AT\r"), "\r\nOK\r\n");
  // ATE1 is not echoed itself, as echo is off when it arrives. ATZ is echoed and then brings back
  // the stored setting, off, so the last AT is answered without an echo.
  EXPECT_EQ(talk("ATE1\rAT\rATZ\rAT\r"), "\r\nOK\r\nAT\r\r\nOK\r\nATZ\r\r\nOK\r\n\r\nOK\r\n");
}

TEST_F(Module, SwitchedOnFromOutsideComesUpWithoutReports) {
  make(ModemSettings{});
  // Skips the key and the boot time: the module is on at once, and the output of the next command
  // shows that no RDY or other report is waiting.
  module_->set_power(true);
  EXPECT_EQ(module_->power(), ModemPower::On);
  EXPECT_EQ(talk("AT\r"), "AT\r\r\nOK\r\n");
  module_->set_power(false);
  EXPECT_EQ(talk("AT\r"), "");
}

// ---- registration --------------------------------------------------------

class Registration : public Module, public ::testing::WithParamInterface<int> {};

// The module shows state 2, searching, until the registration time is over, then the state it was
// given. The commands before that must take less than the 2000 ms together, or the change would
// come in the middle of them.
TEST_P(Registration, SearchesForAWhileThenReachesTheFinalState) {
  const int final_state = GetParam();
  ModemSettings s;
  s.powered = true;
  s.registration = final_state;
  s.timing.registration_ms = 2000;
  make(s);
  EXPECT_EQ(talk("AT+CGREG?\r"), "AT+CGREG?\r\r\n+CGREG: 0,2\r\n\r\nOK\r\n");
  // Without a network the operator is left out of the answer.
  EXPECT_EQ(talk("AT+COPS?\r"), "AT+COPS?\r\r\n+COPS: 0\r\n\r\nOK\r\n");
  // The two domains get different report modes, so that the reports below show which mode belongs
  // to which.
  EXPECT_EQ(talk("AT+CGREG=2\r"), "AT+CGREG=2\r\r\nOK\r\n");
  EXPECT_EQ(talk("AT+CREG=1\r"), "AT+CREG=1\r\r\nOK\r\n");
  // 1 is the home network and 5 is roaming. The location is known in these two states alone.
  bool registered = final_state == 1 || final_state == 5;
  std::string where = registered ? ",\"3AF2\",\"9AE1\",0" : "";
  std::string state = std::to_string(final_state);
  // The change is reported in each domain's report mode.
  EXPECT_EQ(run_ms(2000), "\r\n+CREG: " + state + "\r\n\r\n+CGREG: " + state + where + "\r\n");
  EXPECT_EQ(talk("AT+CGREG?\r"), "AT+CGREG?\r\r\n+CGREG: 2," + state + where + "\r\n\r\nOK\r\n");
  EXPECT_EQ(talk("AT+CGATT?\r"),
            std::string("AT+CGATT?\r\r\n+CGATT: ") + (registered ? "1" : "0") + "\r\n\r\nOK\r\n");
  EXPECT_EQ(module_->registration(), final_state);
}

// Home, roaming, denied and not searching. State 2 would not do here: it is the state before the
// change, so there would be nothing to report.
INSTANTIATE_TEST_SUITE_P(Module, Registration, ::testing::Values(1, 5, 3, 0),
                         [](const auto& info) { return "State" + std::to_string(info.param); });

TEST_F(Module, RegistrationSetFromOutsideHoldsAndIsReported) {
  make(up_and_registered());
  // Turns on reports for the packet domain alone, so the change below gives no +CREG line.
  talk("AT+CGREG=1\r");
  module_->set_registration(2);
  EXPECT_EQ(run_ms(10), "\r\n+CGREG: 2\r\n");
  EXPECT_EQ(talk("AT+CGREG?\r"), "AT+CGREG?\r\r\n+CGREG: 1,2\r\n\r\nOK\r\n");
}

// ---- the script of replies ---------------------------------------------------

TEST(ModemScript, ParsesRulesCommentsAndEscapes) {
  std::vector<hwsim::ScriptRule> rules;
  std::string error;
  ASSERT_TRUE(hwsim::parse_script(
      "# a comment\n\nAT+CGREG?\t\\r\\n+CGREG: 0,5\\r\\n\\r\\nOK\\r\\n\r\nAT\t\n"
      "ATI\tback\\\\slash \\q\n",
      rules, error))
      << error;
  // The comment and the empty line make no rules. The first rule's line ends in CR LF, and that CR
  // does not become part of its reply.
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_EQ(rules[0].command, "AT+CGREG?");
  EXPECT_EQ(rules[0].reply, "\r\n+CGREG: 0,5\r\n\r\nOK\r\n");
  EXPECT_EQ(rules[1].command, "AT");
  // A TAB with nothing after it is a valid rule with an empty reply.
  EXPECT_EQ(rules[1].reply, "");
  // An escape that is not known, here \q, stays as it is written, backslash included.
  EXPECT_EQ(rules[2].reply, "back\\slash \\q");
  rules.clear();
  EXPECT_FALSE(hwsim::parse_script("AT\n# fine\nAT+CSQ no tab\n", rules, error));
  EXPECT_EQ(error, "line 1 has no TAB between command and reply: AT");
}

TEST_F(Module, ScriptedReplyReplacesTheAnswerAfterTheEcho) {
  // Two rules have the same command: they are used in the order given. The last entries cover a
  // command with a side effect, a line without AT, and an empty reply.
  ModemSettings s = up_and_registered();
  s.script = {{"AT+CGREG?", "\r\n+CGREG: 0,2\r\n\r\nOK\r\n"},
              {"AT+CGREG?", "\r\n+CGREG: 0,1\r\n\r\nOK\r\n"},
              {"ATE0", "\r\nOK\r\n"},
              {"hello", "\r\nhi\r\n"},
              {"AT+CSQ", ""}};
  make(s);
  // Rules for one line are used in turn; the last one stays.
  EXPECT_EQ(talk("AT+CGREG?\r"), "AT+CGREG?\r\r\n+CGREG: 0,2\r\n\r\nOK\r\n");
  // The LF after the CR is not part of the line that is compared.
  EXPECT_EQ(talk("AT+CGREG?\r\n"), "AT+CGREG?\r\r\n+CGREG: 0,1\r\n\r\nOK\r\n");
  EXPECT_EQ(talk("AT+CGREG?\r"), "AT+CGREG?\r\r\n+CGREG: 0,1\r\n\r\nOK\r\n");
  // Matched exactly as received: another spelling gets the built-in answer.
  EXPECT_EQ(talk("at+cgreg?\r"), "at+cgreg?\r\r\n+CGREG: 0,1\r\n\r\nOK\r\n");
  // Without a rule this line would only be echoed.
  EXPECT_EQ(talk("hello\r"), "hello\r\r\nhi\r\n");
  EXPECT_EQ(talk("AT+CSQ\r"), "AT+CSQ\r") << "an empty reply is silence";
  // A scripted command does not act: echo stays on.
  EXPECT_EQ(talk("ATE0\r"), "ATE0\r\r\nOK\r\n");
  // The echo here is the proof that the scripted ATE0 changed nothing.
  EXPECT_EQ(talk("AT\r"), "AT\r\r\nOK\r\n");
}

TEST(ModemScript, UnescapesTheFourEscapes) {
  // A lone backslash at the end is kept.
  EXPECT_EQ(hwsim::unescape("a\\rb\\nc\\td\\\\e\\"), "a\rb\nc\td\\e\\");
}

// ---- settings from the environment -------------------------------------------

// Sets a variable for the time of one test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) { setenv(name, value, 1); }
  // Removes the variable; a value that it had before the test does not come back.
  ~ScopedEnv() { unsetenv(name_); }
  // A copy would unset the variable when it goes, while the original is still in use.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Holds the pointer and not the characters, so the name must outlive the object. The tests pass
  // string literals.
  const char* name_;
};

// Each variable gets a value other than the default where the check needs one, and one that passes
// the checks tested in BAD_VALUES: the IMEI has the right Luhn digit and the IMSI starts with
// 00101. They must be set before modem_settings_from_env is called, which is also when the two
// files are read.
TEST(ModemEnvironment, ReadsTheVariables) {
  char folder[] = "/tmp/gsm-module-test-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::string script = std::string(folder) + "/script", sms = std::string(folder) + "/sms";
  FILE* f = fopen(script.c_str(), "w");
  // The doubled backslashes put the escapes themselves into the file; the parser turns them into
  // CR and LF.
  fputs("# replies\nAT+CSQ\t\\r\\n+CSQ: 5,0\\r\\n\n", f);
  fclose(f);
  f = fopen(sms.c_str(), "w");
  fputs("+15550001\t24/01/01,00:00:00+00\tHi\n", f);
  fclose(f);
  ScopedEnv script_file("HWSIM_MODEM_SCRIPT", script.c_str());
  ScopedEnv sms_file("HWSIM_MODEM_SMS", sms.c_str());
  ScopedEnv power("HWSIM_MODEM", "on");
  ScopedEnv reg("HWSIM_MODEM_REG", "5");
  ScopedEnv reg_ms("HWSIM_MODEM_REG_MS", "250");
  ScopedEnv call("HWSIM_MODEM_CALL", "no-answer");
  ScopedEnv send("HWSIM_MODEM_SMS_SEND", "error");
  ScopedEnv burst("HWSIM_MODEM_BURST", "1");
  ScopedEnv sim("HWSIM_MODEM_SIM", "absent");
  ScopedEnv echo("HWSIM_MODEM_ECHO", "off");
  ScopedEnv echo_end("HWSIM_MODEM_ECHO_CTRL_Z", "off");
  ScopedEnv iccid("HWSIM_MODEM_ICCID", "89441000301234567890");
  // Set but empty is allowed for the number and gives a module without one.
  ScopedEnv number("HWSIM_MODEM_NUMBER", "");
  ScopedEnv imei("HWSIM_MODEM_IMEI", "352099001761481");
  ScopedEnv imsi("HWSIM_MODEM_IMSI", "001019876543210");
  ScopedEnv provider("HWSIM_MODEM_SPN", "Other Net");
  ScopedEnv answer_time("HWSIM_MODEM_ANSWER_MS", "0");
  ScopedEnv pin("HWSIM_MODEM_PIN", "2468");
  ScopedEnv puk("HWSIM_MODEM_PUK", "87654321");
  ModemSettings s = hwsim::modem_settings_from_env();
  EXPECT_EQ(s.pin, "2468");
  EXPECT_EQ(s.puk, "87654321");
  EXPECT_TRUE(s.powered);
  EXPECT_EQ(s.registration, 5);
  EXPECT_EQ(s.timing.registration_ms, 250u);
  EXPECT_EQ(s.call, CallOutcome::NoAnswer);
  EXPECT_FALSE(s.sms_send_ok);
  // A burst is a time of zero for each byte.
  EXPECT_EQ(s.timing.byte_ns, 0u);
  EXPECT_FALSE(s.sim_present);
  EXPECT_FALSE(s.echo);
  EXPECT_FALSE(s.echo_message_end);
  EXPECT_EQ(s.iccid, "89441000301234567890");
  EXPECT_EQ(s.own_number, "");
  EXPECT_EQ(s.imei, "352099001761481");
  EXPECT_EQ(s.imsi, "001019876543210");
  EXPECT_EQ(s.provider, "Other Net");
  EXPECT_EQ(s.timing.call_answer_ms, 0u);
  ASSERT_EQ(s.script.size(), 1u);
  EXPECT_EQ(s.script[0].reply, "\r\n+CSQ: 5,0\r\n");
  ASSERT_EQ(s.sms.size(), 1u);
  EXPECT_EQ(s.sms[0].text, "Hi");
  unlink(script.c_str());
  unlink(sms.c_str());
  // rmdir removes an empty folder only, so the files go first.
  rmdir(folder);
}

struct BadValue {
  const char* name;
  const char* variable;
  const char* value;
  // A regular expression that must be found somewhere in the child's error output, so part of a
  // message is enough.
  const char* message;
};

class ModemEnvironmentFault : public ::testing::TestWithParam<BadValue> {};

TEST_P(ModemEnvironmentFault, EndsWithAMessageNamingTheVariable) {
  // The variable is set in the child alone: a new board must not see it.
  testsupport::use_death_test_children_of_their_own();
  // Passes if the child ends with status 1 and the message. If the settings were accepted, the
  // call would return and the test would fail.
  EXPECT_EXIT(
      {
        ScopedEnv bad(GetParam().variable, GetParam().value);
        hwsim::modem_settings_from_env();
      },
      ::testing::ExitedWithCode(1), GetParam().message);
}

// The messages are regular expressions, hence the escaped parentheses. The IMEI with the wrong
// digit ends in 2: doubling every second digit of 35209900176148 and adding the digits of the
// results gives 24, the others give 25, and 49 needs 1 to reach a multiple of ten. /dev/zero has
// no end, so that case passes only if reading stops at the limit instead of waiting for the end of
// the file.
const BadValue BAD_VALUES[] = {
    {"Power", "HWSIM_MODEM", "maybe", "HWSIM_MODEM must be on or off, not 'maybe'"},
    {"Registration", "HWSIM_MODEM_REG", "7", "HWSIM_MODEM_REG must be a registration state"},
    {"Delay", "HWSIM_MODEM_REG_MS", "soon", "HWSIM_MODEM_REG_MS must be a count of milliseconds"},
    {"Call", "HWSIM_MODEM_CALL", "maybe", "HWSIM_MODEM_CALL must be ok, busy, no-carrier"},
    {"EchoOfCtrlZ", "HWSIM_MODEM_ECHO_CTRL_Z", "1", "HWSIM_MODEM_ECHO_CTRL_Z must be on or off, not '1'"},
    {"Iccid", "HWSIM_MODEM_ICCID", "8944", "HWSIM_MODEM_ICCID must be 19 or 20 digits, not '8944'"},
    {"ImeiLength", "HWSIM_MODEM_IMEI", "35209900176148",
     "HWSIM_MODEM_IMEI must be 15 digits \\(14 and the Luhn check digit\\), not '35209900176148'"},
    {"ImeiCheckDigit", "HWSIM_MODEM_IMEI", "352099001761482",
     "HWSIM_MODEM_IMEI 352099001761482 has the wrong check digit: the Luhn digit of 35209900176148 is 1"},
    {"ImsiDigits", "HWSIM_MODEM_IMSI", "00101000001919x", "HWSIM_MODEM_IMSI must be 14 or 15 digits, not '00101000001919x'"},
    {"ImsiOtherNetwork", "HWSIM_MODEM_IMSI", "262011234567890",
     "HWSIM_MODEM_IMSI 262011234567890 is not of the module's network: it must start with 00101 \\(MCC 001, MNC 01\\)"},
    {"OwnNumber", "HWSIM_MODEM_NUMBER", "+1-555", "HWSIM_MODEM_NUMBER must be empty or up to 20 digits"},
    {"ProviderName", "HWSIM_MODEM_SPN", "A name of more than sixteen", "HWSIM_MODEM_SPN must be up to 16"},
    {"Pin", "HWSIM_MODEM_PIN", "12a4", "HWSIM_MODEM_PIN must be 4 to 8 digits, not '12a4'"},
    {"Puk", "HWSIM_MODEM_PUK", "123", "HWSIM_MODEM_PUK must be 4 to 8 digits, not '123'"},
    {"Script", "HWSIM_MODEM_SCRIPT", "/nonexistent/script",
     "cannot read the file that HWSIM_MODEM_SCRIPT names, /nonexistent/script"},
    {"EndlessMessages", "HWSIM_MODEM_SMS", "/dev/zero", "HWSIM_MODEM_SMS names /dev/zero, which is longer than 16 MiB"},
};

INSTANTIATE_TEST_SUITE_P(Module, ModemEnvironmentFault, ::testing::ValuesIn(BAD_VALUES),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- voice calls ---------------------------------------------------------

struct CallCase {
  const char* name;
  CallOutcome outcome;
  const char* result;   // the answer to ATD
  bool delayed;         // the network takes its time to give it
  bool active;
};

class Call : public Module, public ::testing::WithParamInterface<CallCase> {};

// Splits the time after dialling into two windows, so that a result that takes the network a while
// can be told from one that comes at once.
TEST_P(Call, DialAnswersWithTheOutcome) {
  ModemSettings s = up_and_registered();
  s.call = GetParam().outcome;
  make(s);
  module_->receive("ATD+15551234567;\r\n");
  std::string before = run_ms(1000);
  std::string after = run_ms(2000);
  std::string answer = std::string("\r\n") + GetParam().result + "\r\n";
  // A delayed result must come between 1 and 3 seconds after the dialling; until then the host
  // sees the echo alone.
  if (GetParam().delayed) {
    EXPECT_EQ(before, "ATD+15551234567;\r");
    EXPECT_EQ(after, answer);
  } else {
    EXPECT_EQ(before + after, "ATD+15551234567;\r" + answer);
  }
  EXPECT_EQ(module_->call_active(), GetParam().active);
  // The semicolon that marks a voice call is not part of the number, and the number is kept even
  // if the call fails.
  EXPECT_EQ(module_->dialled(), "+15551234567");
  // Hanging up gives OK whether or not there is a call, as most of these cases have none by now.
  EXPECT_EQ(talk("AT+CHUP\r"), "AT+CHUP\r\r\nOK\r\n");
  EXPECT_FALSE(module_->call_active());
}

// OK means here that the call is active. It comes at once, as does ERROR, while the three results
// that depend on the other side or the network are delayed.
const CallCase CALLS[] = {
    {"Ok", CallOutcome::Ok, "OK", false, true},
    {"Busy", CallOutcome::Busy, "BUSY", true, false},
    {"NoCarrier", CallOutcome::NoCarrier, "NO CARRIER", true, false},
    {"NoAnswer", CallOutcome::NoAnswer, "NO ANSWER", true, false},
    {"Error", CallOutcome::Error, "ERROR", false, false},
};

INSTANTIATE_TEST_SUITE_P(Module, Call, ::testing::ValuesIn(CALLS),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Module, CallIsHeldUntilHungUp) {
  make(up_and_registered());
  EXPECT_EQ(talk("ATD123;\r"), "ATD123;\r\r\nOK\r\n");
  // A minute on the test's clock: a call does not end by itself.
  run_ms(60000);
  EXPECT_TRUE(module_->call_active());
  EXPECT_EQ(talk("ATD456;\r"), "ATD456;\r\r\nERROR\r\n") << "one call at a time";
  EXPECT_EQ(talk("ATH\r"), "ATH\r\r\nOK\r\n");
  EXPECT_FALSE(module_->call_active());
  // Works again because ATH has ended the first call; with a call still active this would give
  // ERROR.
  talk("ATD123;\r");
  // The other side ends the call, so the host learns of it from an unasked NO CARRIER.
  module_->hang_up_remote();
  EXPECT_EQ(run_ms(10), "\r\nNO CARRIER\r\n");
  EXPECT_FALSE(module_->call_active());
}

TEST_F(Module, NoCallWithoutTheNetwork) {
  ModemSettings s = up_and_registered();
  // Without registration the outcome set for calls does not count.
  s.registration = 0;
  make(s);
  talk("ATD123;\r");
  EXPECT_EQ(run_ms(3000), "\r\nNO CARRIER\r\n");
}

// ---- text messages: sending ----------------------------------------------------

TEST_F(Module, SendsAMessageAfterThePromptAndTheByte26) {
  make(up_and_registered());
  // The module starts in PDU mode, so a host that wants text must ask for it.
  EXPECT_EQ(talk("AT+CMGF?\r"), "AT+CMGF?\r\r\n+CMGF: 0\r\n\r\nOK\r\n");
  EXPECT_EQ(talk("AT+CMGF=1\r\n"), "AT+CMGF=1\r\r\nOK\r\n");
  EXPECT_EQ(talk("AT+CMGF?\r"), "AT+CMGF?\r\r\n+CMGF: 1\r\n\r\nOK\r\n");
  EXPECT_EQ(talk("AT+CMGS=\"+15551234567\"\r\n"), "AT+CMGS=\"+15551234567\"\r\r\n> ");
  // A CR inside the text asks for more.
  EXPECT_EQ(talk("Hi\r"), "Hi\r\n> ");
  // The CR is answered with a new prompt; the LF after it is not echoed but does belong to the
  // text, as the check of the sent message shows.
  EXPECT_EQ(talk("there\r\n"), "there\r\n> ");
  // The byte 26 sends it, echoed like the text; that takes a while, and
  // what comes meanwhile waits.
  EXPECT_EQ(talk("\x1a\r\n", 200), "\x1a");
  // The last CR is the echo of the empty line that waited until the message was sent.
  EXPECT_EQ(run_ms(200), "\r\n+CMGS: 1\r\n\r\nOK\r\n\r");
  ASSERT_EQ(module_->sent_sms().size(), 1u);
  EXPECT_EQ(module_->sent_sms()[0].number, "+15551234567");
  EXPECT_EQ(module_->sent_sms()[0].text, "Hi\rthere\r\n");
  EXPECT_EQ(module_->sent_sms()[0].reference, 1);
  talk("AT+CMGS=\"555\"\r");
  // A message with no text is sent as well.
  EXPECT_EQ(talk("\x1a", 500), "\x1a\r\n+CMGS: 2\r\n\r\nOK\r\n") << "the reference counts up";
}

// What a host sees after the prompt, in text and PDU mode, with echo on
// and off and on a firmware that does not echo the end of a message. A host
// that takes the echo up to the Ctrl-Z then finds the result after it.
struct EntryEcho {
  const char* name;
  bool echo, echo_end, pdu;
  std::string entered;  // after the prompt
  std::string seen;     // everything the module sends back
};
// Gives GoogleTest the name to print, in place of the struct's bytes.
void PrintTo(const EntryEcho& e, std::ostream* os) { *os << e.name; }

class MessageEntryEcho : public hwsim::ClockedModule, public ::testing::WithParamInterface<EntryEcho> {};

// 19 octets in hex. The first is the length of the service centre's address, which AT+CMGS does
// not count, so its header says 18.
const std::string SUBMIT_HELLO = "0001000B915155214365F7000005E8329BFD06";  // "hello" to +15551234567

TEST_P(MessageEntryEcho, EveryByteEchoedAsTheFirmwareDoes) {
  const EntryEcho& e = GetParam();
  ModemSettings s = up_and_registered();
  s.echo = e.echo;
  s.echo_message_end = e.echo_end;
  make(s);
  // Text mode has to be chosen first. Both commands stand on one line, so there is a single echo
  // and the prompt comes without an OK before it.
  std::string header = e.pdu ? "AT+CMGS=18\r" : "AT+CMGF=1;+CMGS=\"+15551234567\"\r";
  EXPECT_EQ(talk(header), (e.echo ? header : "") + "\r\n> ");
  // One second is enough for the sending time, so the result is part of what is compared.
  EXPECT_EQ(talk(e.entered, 1000), e.seen);
  ASSERT_EQ(module_->sent_sms().size(), 1u);
  EXPECT_EQ(module_->sent_sms()[0].text, e.pdu ? "hello" : "Hi\r\n");
}

const std::string SENT = "\r\n+CMGS: 1\r\n\r\nOK\r\n";
// The new prompt after a CR comes even with echo off, and PDU entry has none since its hex holds
// no CR. With echo off the byte 26 is not echoed either, although echo_end is true in those cases.
INSTANTIATE_TEST_SUITE_P(
    Module, MessageEntryEcho,
    ::testing::Values(
        EntryEcho{"TextEchoed", true, true, false, "Hi\r\n\x1a", "Hi\r\n> \x1a" + SENT},
        EntryEcho{"TextEchoedButNotItsEnd", true, false, false, "Hi\r\n\x1a", "Hi\r\n> " + SENT},
        EntryEcho{"TextNotEchoed", false, true, false, "Hi\r\n\x1a", "\r\n> " + SENT},
        EntryEcho{"PduEchoed", true, true, true, SUBMIT_HELLO + "\x1a", SUBMIT_HELLO + "\x1a" + SENT},
        EntryEcho{"PduEchoedButNotItsEnd", true, false, true, SUBMIT_HELLO + "\x1a", SUBMIT_HELLO + SENT},
        EntryEcho{"PduNotEchoed", false, true, true, SUBMIT_HELLO + "\x1a", SENT}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Module, EscapeCancelsTheMessage) {
  make(up_and_registered());
  talk("AT+CMGF=1\r");
  talk("AT+CMGS=\"555\"\r");
  // The escape byte is echoed and answered with OK, the same as for success but without a +CMGS
  // line.
  EXPECT_EQ(talk("never\x1b", 500), "never\x1b\r\nOK\r\n");
  EXPECT_TRUE(module_->sent_sms().empty());
  // Shows that the module takes commands again and not more text.
  EXPECT_EQ(talk("AT\r"), "AT\r\r\nOK\r\n");
}

TEST_F(Module, FailedSendGivesCmsError500) {
  ModemSettings s = up_and_registered();
  s.sms_send_ok = false;
  make(s);
  talk("AT+CMGF=1\r");
  talk("AT+CMGS=\"555\"\r");
  EXPECT_EQ(talk("x\x1a", 500), "x\x1a\r\n+CMS ERROR: 500\r\n");
  // A message that failed is not counted among those sent.
  EXPECT_TRUE(module_->sent_sms().empty());
}

// ---- text messages: the SIM store -----------------------------------------------

TEST_F(Module, StoreAnswersAsTheSimHoldsIt) {
  make(up_and_registered());
  talk("AT+CMGF=1\r");
  // The steps share one module and depend on their order. The store starts with two messages in 30
  // places. Reading the first marks it as read, so the second reading and the list show REC READ,
  // and the list in turn marks what it shows. An empty place gives a plain OK, while 0 or a number
  // over 30 gives error 321. Deleting place 1 leaves one message, so the counts turn from 2,30 to
  // 1,30.
  const std::vector<Exchange> steps = {
      {"Storage", "AT+CPMS=\"SM\",\"SM\",\"SM\"\r",
       "AT+CPMS=\"SM\",\"SM\",\"SM\"\r\r\n+CPMS: 2,30,2,30,2,30\r\n\r\nOK\r\n"},
      {"OtherStorage", "AT+CPMS=\"ME\"\r", "AT+CPMS=\"ME\"\r\r\n+CMS ERROR: 302\r\n"},
      {"ReadUnread", "AT+CMGR=1\r",
       "AT+CMGR=1\r\r\n+CMGR: \"REC UNREAD\",\"+15551230001\",\"\",\"24/05/01,09:30:00+08\"\r\n"
       "Hello there\r\n\r\nOK\r\n"},
      {"ReadAgainIsRead", "AT+CMGR=1\r",
       "AT+CMGR=1\r\r\n+CMGR: \"REC READ\",\"+15551230001\",\"\",\"24/05/01,09:30:00+08\"\r\n"
       "Hello there\r\n\r\nOK\r\n"},
      {"EmptyIndex", "AT+CMGR=7\r", "AT+CMGR=7\r\r\nOK\r\n"},
      {"IndexPastTheSim", "AT+CMGR=31\r", "AT+CMGR=31\r\r\n+CMS ERROR: 321\r\n"},
      {"IndexZero", "AT+CMGR=0\r", "AT+CMGR=0\r\r\n+CMS ERROR: 321\r\n"},
      {"List", "AT+CMGL=\"ALL\"\r",
       "AT+CMGL=\"ALL\"\r\r\n"
       "+CMGL: 1,\"REC READ\",\"+15551230001\",\"\",\"24/05/01,09:30:00+08\"\r\nHello there\r\n"
       "+CMGL: 2,\"REC READ\",\"+15551230002\",\"\",\"24/05/02,10:00:00+08\"\r\nSecond\r\nline\r\n"
       "\r\nOK\r\n"},
      {"ListUnreadNone", "AT+CMGL=\"REC UNREAD\"\r", "AT+CMGL=\"REC UNREAD\"\r\r\nOK\r\n"},
      {"Delete", "AT+CMGD=1\r", "AT+CMGD=1\r\r\nOK\r\n"},
      {"DeletedIsEmpty", "AT+CMGR=1\r", "AT+CMGR=1\r\r\nOK\r\n"},
      {"DeletePastTheSim", "AT+CMGD=40\r", "AT+CMGD=40\r\r\n+CMS ERROR: 321\r\n"},
      {"CountsAfterDelete", "AT+CPMS=\"SM\"\r", "AT+CPMS=\"SM\"\r\r\n+CPMS: 1,30,1,30,1,30\r\n\r\nOK\r\n"},
      {"DeleteAll", "AT+CMGD=1,4\r", "AT+CMGD=1,4\r\r\nOK\r\n"},
      {"NothingLeft", "AT+CMGL=\"ALL\"\r", "AT+CMGL=\"ALL\"\r\r\nOK\r\n"},
  };
  for (const Exchange& step : steps) EXPECT_EQ(talk(step.input), step.expected) << step.name;
}

TEST_F(Module, DeliveredMessageIsReportedAndStored) {
  make(up_and_registered());
  // Returns the place in the store, counted from 1: two messages are there already, so this is 3,
  // the number that the report gives.
  EXPECT_EQ(module_->deliver_sms("+15550000003", "24/06/01,12:00:00+00", "New"), 3);
  EXPECT_EQ(run_ms(10), "\r\n+CMTI: \"SM\",3\r\n");
  talk("AT+CMGF=1\r");
  EXPECT_EQ(talk("AT+CMGR=3\r"),
            "AT+CMGR=3\r\r\n+CMGR: \"REC UNREAD\",\"+15550000003\",\"\",\"24/06/01,12:00:00+00\"\r\n"
            "New\r\n\r\nOK\r\n");
  // The vector counts from 0, so place 3 is element 2. AT+CMGR above has marked it as read, though
  // its answer still showed REC UNREAD.
  EXPECT_TRUE(module_->sms_store()[2].read);
}

TEST(ModemSmsFile, ParsesSenderTimestampAndText) {
  std::vector<hwsim::StoredSms> messages;
  std::string error;
  // The escape \n in the text field becomes a line feed, so a message of several lines fits on one
  // line of the file.
  ASSERT_TRUE(hwsim::parse_sms_file(
      "# sender, time, text\n+15551230001\t24/05/01,09:30:00+08\tTwo\\nlines OK\n", messages,
      error));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].sender, "+15551230001");
  EXPECT_EQ(messages[0].timestamp, "24/05/01,09:30:00+08");
  EXPECT_EQ(messages[0].text, "Two\nlines OK");
  EXPECT_FALSE(hwsim::parse_sms_file("+1555\tonly two fields\n", messages, error));
  // The message quotes the faulty line as it stands, with its TAB.
  EXPECT_EQ(error, "line 1 is not sender<TAB>timestamp<TAB>text: +1555\tonly two fields");
}

}  // namespace
