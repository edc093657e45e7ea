// Where a run begins, ends or meets another program: a signal during the
// power key's pulse, a call that is stopped, two programs on one port, and
// command lines that are answered or refused with nothing touched.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/files.h"

namespace {

using Clock = std::chrono::steady_clock;
using Env = std::vector<std::pair<std::string, std::string>>;
using testsupport::read_file;

constexpr int POWER_KEY = 4;
constexpr int SERIAL_FAILURE = 255;
constexpr int USAGE = 2;
const std::string PROMPT = "Please input the AT command\n:";

// Waits up to timeout_s for the file to hold text.
bool waitForText(const std::string& path, const std::string& text, double timeout_s) {
  const auto end = Clock::now() + std::chrono::duration<double>(timeout_s);
  while (Clock::now() < end) {
    if (read_file(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A program of the build started in the background: standard output and
// error to files, standard input a pipe the test writes.
class Background {
 public:
  Background(const std::string& program, const std::vector<std::string>& args, const Env& env,
             const std::string& out, const std::string& err) {
    int input[2];
    if (pipe(input) != 0) return;
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::ReadyProgram ready(testsupport::bin_path(program), argv, env);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(input[0], 0);
      close(input[0]);
      close(input[1]);
      int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(o, 1);
      dup2(e, 2);
      ready.exec();
      _exit(127);
    }
    close(input[0]);
    input_ = input[1];
  }
  ~Background() {
    if (input_ >= 0) close(input_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  void type(const std::string& text) {
    if (write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) ADD_FAILURE();
  }
  void endInput() {
    close(input_);
    input_ = -1;
  }
  // Waits up to timeout_s for the end: its wait status, or -1.
  int wait(double timeout_s) {
    const auto end = Clock::now() + std::chrono::duration<double>(timeout_s);
    int status = 0;
    while (Clock::now() < end) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
};

class RunEdges : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/run_edges_test.XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override {
    sim_.reset();
    for (const char* file : {"trace", "log", "out", "err", "out2", "err2", "modem", "received", "sim.out", "sim.err"}) {
      unlink(path(file).c_str());
    }
    rmdir(dir_.c_str());
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // modem-sim on a pty linked at path("modem"), registered at once, logging
  // what it receives.
  void startModemSim() {
    sim_ = std::make_unique<Background>("modem-sim",
                                        std::vector<std::string>{"--link", path("modem"), "--log", path("received")},
                                        Env{{"HWSIM_MODEM_REG_MS", "0"}}, path("sim.out"), path("sim.err"));
    ASSERT_TRUE(waitForText(path("sim.out"), "\n", 10)) << read_file(path("sim.err"));
  }

  std::vector<int> powerKeyLevels(std::vector<unsigned long long>* times = nullptr) const {
    std::vector<int> levels;
    std::istringstream trace(read_file(path("trace")));
    std::string line;
    while (std::getline(trace, line)) {
      std::istringstream fields(line);
      unsigned long long t;
      std::string kind;
      int pin, level;
      if (fields >> t >> kind >> pin >> level && kind == "PIN" && pin == POWER_KEY) {
        levels.push_back(level);
        if (times) times->push_back(t);
      }
    }
    return levels;
  }

  std::string dir_;
  std::unique_ptr<Background> sim_;
};

std::string procName(pid_t pid) {
  std::string name = read_file("/proc/" + std::to_string(pid) + "/comm");
  return name.substr(0, name.find('\n'));
}

struct StopCase {
  int signal;
  const char* name;
};
const auto STOPPING_SIGNALS = ::testing::Values(StopCase{SIGINT, "SIGINT"}, StopCase{SIGTERM, "SIGTERM"},
                                                StopCase{SIGHUP, "SIGHUP"});
std::string stopCaseName(const ::testing::TestParamInfo<StopCase>& info) { return info.param.name; }

// ---- the power key is never left pressed ------------------------------------

class PulseSignal : public RunEdges, public ::testing::WithParamInterface<StopCase> {};

TEST_P(PulseSignal, TakesEffectOnlyOnceTheKeyIsUp) {
  Background console("gsm-console", {}, {{"HWSIM_MODEM", "off"}, {"HWSIM_TRACE", path("trace")}},
                     path("out"), path("err"));
  // The line comes just before the key goes down (the trace is written out
  // only at the end): the signal comes well inside the second that follows.
  ASSERT_TRUE(waitForText(path("out"), "Starting up...\n", 30)) << read_file(path("out"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(console.pid(), GetParam().signal);
  const int status = console.wait(20);
  ASSERT_NE(status, -1) << "still running";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == GetParam().signal) << status;
  std::vector<unsigned long long> times;
  std::vector<int> levels = powerKeyLevels(&times);
  ASSERT_EQ(levels, (std::vector<int>{1, 0})) << "one pulse, the key left low";
  const double held_ms = static_cast<double>(times[1] - times[0]) / 1e6;
  EXPECT_GE(held_ms, 1000 - 1);
  EXPECT_LT(held_ms, 1000 + 300);
  // It ended there: no probe after the pulse.
  EXPECT_EQ(read_file(path("out")), "Starting up...\n");
}

INSTANTIATE_TEST_SUITE_P(Signals, PulseSignal, STOPPING_SIGNALS, stopCaseName);

// ---- a call that is stopped is hung up --------------------------------------

class StoppedCall : public RunEdges, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StoppedCall, HangsUpAndTheModuleHasNoCallAfterwards) {
  startModemSim();
  Background call("call", {"+4915112345"}, {{"HWSIM_TTY", path("modem")}}, path("out"), path("err"));
  ASSERT_TRUE(waitForText(path("out"), "Ctrl-C hangs up now\n", 40)) << read_file(path("out"));
  EXPECT_NE(read_file(path("out")).find("Calling +4915112345: hanging up after 50 s; Ctrl-C hangs up now\n"),
            std::string::npos)
      << read_file(path("out"));
  kill(call.pid(), GetParam().signal);
  const int status = call.wait(10);
  ASSERT_NE(status, -1) << "still running";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  const std::string out = read_file(path("out"));
  // The hang-up's answer is awaited and shown, then the line says why.
  const std::string end = std::string("AT+CHUP\r\r\nOK\ncall: ended by ") + GetParam().name + ", hung up\n";
  EXPECT_EQ(out.substr(out.size() - std::min(out.size(), end.size())), end) << out;
  EXPECT_NE(read_file(path("received")).find("ATD+4915112345;\r\nAT+CHUP\r\n"), std::string::npos);

  testsupport::ChildOptions options;
  options.env = {{"HWSIM_TTY", path("modem")}};
  options.input = "AT+CLCC\n";
  testsupport::ChildResult listed =
      testsupport::run_child(testsupport::bin_path("gsm-console"), {"gsm-console"}, options);
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find(":AT+CLCC\r\r\nOK\r\n"), std::string::npos) << "a call is left: " << listed.out;
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppedCall, STOPPING_SIGNALS, stopCaseName);

// ---- one program per port ---------------------------------------------------

// What the first console sends: its start-up against a module that is on and
// registered at once, then the one command typed.
const char* const FIRST_CONSOLE_SENT =
    "AT\r\nAT+CGMR\r\nAT+CPIN?\r\nAT+CSQ\r\nAT+CGREG?\r\nAT+CGREG?\r\nAT+COPS?\r\nAT+CSQ\r\n";

TEST_F(RunEdges, SecondProgramOnAHeldPortFailsAtOnceNamingTheFirst) {
  startModemSim();
  const Env onTheSim = {{"HWSIM_TTY", path("modem")}};
  Background first("gsm-console", {}, onTheSim, path("out"), path("err"));
  ASSERT_TRUE(waitForText(path("out"), PROMPT, 40)) << read_file(path("out"));
  const std::string inUse =
      "/dev/ttyAMA0 is in use by process " + std::to_string(first.pid()) + " (" + procName(first.pid()) + ")\n";
  for (const char* second : {"gsm-console", "read-sms"}) {
    SCOPED_TRACE(second);
    testsupport::ChildOptions options;
    options.env = onTheSim;
    options.timeout_s = 20;
    testsupport::ChildResult r = testsupport::run_child(testsupport::bin_path(second), {second}, options);
    EXPECT_EQ(r.status, SERIAL_FAILURE);
    EXPECT_EQ(r.err, inUse);
    EXPECT_EQ(r.out, "") << "nothing was sent: not even the first probe";
  }
  // The first goes on as if alone.
  first.type("AT+CSQ\n");
  first.endInput();
  const int status = first.wait(20);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(read_file(path("out")).find(":AT+CSQ\r\r\n+CSQ: 18,0\r\n\r\nOK\r\n" + PROMPT), std::string::npos)
      << read_file(path("out"));
  EXPECT_EQ(read_file(path("received")), FIRST_CONSOLE_SENT);
}

// A process that has the device open without its lock, as a getty or a modem
// manager does: here the test itself.
TEST_F(RunEdges, PortOpenElsewhereWithoutTheLockIsRefused) {
  startModemSim();
  int held = open(path("modem").c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(held, 0);
  testsupport::ChildOptions options;
  options.env = {{"HWSIM_TTY", path("modem")}};
  options.timeout_s = 20;
  testsupport::ChildResult r =
      testsupport::run_child(testsupport::bin_path("gsm-console"), {"gsm-console"}, options);
  close(held);
  EXPECT_EQ(r.status, SERIAL_FAILURE);
  EXPECT_EQ(r.err, "/dev/ttyAMA0 is in use by process " + std::to_string(getpid()) + " (" +
                       procName(getpid()) + ")\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(path("received")), "");
}

// ---- command lines answered or refused, with nothing touched ---------------

struct CommandLine {
  const char* name;
  std::string program;
  std::vector<std::string> args;
  int status;
  std::string out;   // all of standard output, '*' standing for any text
  std::string err;   // the same of standard error
};
void PrintTo(const CommandLine& c, std::ostream* os) { *os << c.name; }

// Whether text is pattern, where each '*' of pattern stands for any text.
bool matches(const std::string& text, const std::string& pattern) {
  size_t star = pattern.find('*');
  if (star == std::string::npos) return text == pattern;
  if (text.compare(0, star, pattern, 0, star) != 0) return false;
  const std::string rest = pattern.substr(star + 1);
  for (size_t at = star; at <= text.size(); ++at) {
    if (matches(text.substr(at), rest)) return true;
  }
  return false;
}

class Options : public RunEdges, public ::testing::WithParamInterface<CommandLine> {};

TEST_P(Options, AreReadBeforeTheBoardIsTouched) {
  const CommandLine& c = GetParam();
  testsupport::ChildOptions options;
  options.env = {{"HWSIM_MODEM", "on"}, {"HWSIM_TRACE", path("trace")}, {"HWSIM_MODEM_LOG", path("log")}};
  options.timeout_s = 20;
  std::vector<std::string> argv{c.program};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  testsupport::ChildResult r = testsupport::run_child(testsupport::bin_path(c.program), argv, options);
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_TRUE(matches(r.out, c.out)) << r.out;
  EXPECT_TRUE(matches(r.err, c.err)) << r.err;
  // The board starts with its first use, and its trace and line log with it.
  EXPECT_NE(access(path("trace").c_str(), F_OK), 0) << "the board was started";
  EXPECT_NE(access(path("log").c_str(), F_OK), 0) << "the module's line was opened";
}

INSTANTIATE_TEST_SUITE_P(
    Lines, Options,
    ::testing::Values(
        CommandLine{"ConsoleHelp", "gsm-console", {"--help"}, 0,
                    "usage: gsm-console [OPTIONS]\n*--device PATH*--baud N*--power-key GPIO*--no-power-key*", ""},
        CommandLine{"ConsoleShortHelp", "gsm-console", {"-h"}, 0, "usage: gsm-console *", ""},
        CommandLine{"ConsoleVersion", "gsm-console", {"--version"}, 0, "gsm-console (pigsm) *.*.*\n", ""},
        CommandLine{"SendSmsVersion", "send-sms", {"-V"}, 0, "send-sms (pigsm) *.*.*\n", ""},
        CommandLine{"CallHelp", "call", {"--help"}, 0, "usage: call [OPTIONS] NUMBER\n*", ""},
        CommandLine{"ReadSmsHelp", "read-sms", {"--help"}, 0, "usage: read-sms [OPTIONS]\n*", ""},
        CommandLine{"UnknownOption", "gsm-console", {"--dev", "/dev/ttyUSB0"}, USAGE, "",
                    "gsm-console: unknown option '--dev'\nusage: gsm-console [OPTIONS]\n"},
        CommandLine{"DeviceWithoutPath", "gsm-console", {"--device"}, USAGE, "",
                    "gsm-console: --device needs a path\nusage: gsm-console [OPTIONS]\n"},
        CommandLine{"RateThePortDoesNotSet", "gsm-console", {"--baud", "12345"}, USAGE, "",
                    "gsm-console: --baud: '12345' is not a rate the serial port sets (50, *230400)\nusage: *"},
        CommandLine{"RateNotANumber", "call", {"-b", "fast", "123"}, USAGE, "",
                    "call: -b: 'fast' is not a rate*"},
        CommandLine{"PowerKeyTheLayerDoesNotDrive", "send-sms", {"--power-key", "2", "123", "Hi"}, USAGE, "",
                    "send-sms: --power-key: '2' is not a GPIO the layer drives (4, 6, *"},
        CommandLine{"NoPowerKeyWithAValue", "read-sms", {"--no-power-key=4"}, USAGE, "",
                    "read-sms: --no-power-key takes no value\n*"},
        CommandLine{"WaitTooLong", "gsm-console", {"--network-wait", "3601"}, USAGE, "",
                    "gsm-console: --network-wait: '3601' is not a number of seconds from 0 to 3600\n*"},
        CommandLine{"ConsoleOperand", "gsm-console", {"AT"}, USAGE, "",
                    "gsm-console: takes no arguments, got 1 argument ('AT')\n*"},
        CommandLine{"SendSmsOneOperand", "send-sms", {"--baud=9600", "123"}, USAGE, "",
                    "send-sms: expected NUMBER and TEXT, got 1 argument\nusage: send-sms [OPTIONS] NUMBER TEXT\n"}),
    [](const ::testing::TestParamInfo<CommandLine>& info) { return std::string(info.param.name); });

// Good options do start the board: the way of looking above sees a start.
TEST_F(RunEdges, DeviceThatTheBoardDoesNotHaveFailsAtItsOpen) {
  testsupport::ChildOptions options;
  options.env = {{"HWSIM_MODEM", "on"}, {"HWSIM_TRACE", path("trace")}};
  options.timeout_s = 20;
  testsupport::ChildResult r = testsupport::run_child(
      testsupport::bin_path("gsm-console"), {"gsm-console", "--device", "/dev/ttyUSB0", "--baud", "9600"}, options);
  EXPECT_EQ(r.status, SERIAL_FAILURE);
  EXPECT_EQ(r.err, "Unable to open the serial port /dev/ttyUSB0 - \n");
  EXPECT_EQ(access(path("trace").c_str(), F_OK), 0);
}

// A module without a power key (a USB modem) is waited for; no pin moves.
TEST_F(RunEdges, WithoutAPowerKeyASilentModuleIsWaitedFor) {
  testsupport::ChildOptions options;
  options.env = {{"HWSIM_MODEM", "off"}, {"HWSIM_TRACE", path("trace")}};
  options.timeout_s = 6;
  testsupport::ChildResult r =
      testsupport::run_child(testsupport::bin_path("gsm-console"), {"gsm-console", "--no-power-key"}, options);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.out.rfind("The module does not answer, and it has no power key here: waiting for it to be switched on...\n", 0), 0u)
      << r.out;
  EXPECT_TRUE(powerKeyLevels().empty());
}

}  // namespace
