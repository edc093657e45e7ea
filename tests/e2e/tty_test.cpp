// The simulated board with a serial device of the host at dev/ttyAMA0
// (HWSIM_TTY): gsm-console talks to a module outside the board, here
// modem-sim on a pty of its own, as it would to a module on a USB adapter.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/child.h"
#include "tests/support/files.h"

namespace {

using Clock = std::chrono::steady_clock;

// What the console writes in its start-up against a module that is on and
// registered at once, then for one typed command (sent once, by the
// exchange).
const char* const START_UP_LINES =
    "AT\r\n"
    "AT+CGMR\r\n"
    "AT+CPIN?\r\n"
    "AT+CSQ\r\n"
    "AT+CGREG?\r\n"
    "AT+CGREG?\r\n"
    "AT+COPS?\r\n";
const char* const TYPED_CSQ_LINES = "AT+CSQ\r\n";

using testsupport::read_file;

class HostTty : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/tty-test-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    link_ = folder_ + "/modem";
    log_ = folder_ + "/received.log";
  }

  void TearDown() override {
    if (sim_ > 0) {
      kill(sim_, SIGKILL);
      waitpid(sim_, nullptr, 0);
    }
    unlink(link_.c_str());
    unlink(log_.c_str());
    rmdir(folder_.c_str());
  }

  // Starts modem-sim on a pty linked at link_, logging what it receives,
  // with the replies of script if one is named; returns once it serves (its
  // first line is out).
  void start_modem_sim(const std::string& script = "") {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    std::vector<std::pair<std::string, std::string>> env{{"HWSIM_MODEM_REG_MS", "0"}};
    if (!script.empty()) env.emplace_back("HWSIM_MODEM_SCRIPT", script);
    testsupport::ReadyProgram sim(testsupport::bin_path("modem-sim"),
                                  {"modem-sim", "--link", link_, "--log", log_}, env);
    sim_ = fork();
    if (sim_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      sim.exec();
      _exit(127);
    }
    close(out[1]);
    std::string line;
    char c;
    pollfd in{out[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos && poll(&in, 1, 5000) > 0 &&
           read(out[0], &c, 1) == 1) {
      line += c;
    }
    close(out[0]);
    ASSERT_EQ(line.rfind("/dev/pts/", 0), 0u) << line;
  }

  // Runs gsm-console with HWSIM_TTY=device from folder, with input on its
  // standard input.
  testsupport::ChildResult run_console(const std::string& device, const std::string& folder,
                                       const std::string& input) {
    char here[PATH_MAX];
    if (!getcwd(here, sizeof here)) return {};
    if (chdir(folder.c_str()) != 0) return {};
    testsupport::ChildOptions options;
    options.env = {{"HWSIM_TTY", device}};
    options.input = input;
    options.timeout_s = 60;
    testsupport::ChildResult r =
        testsupport::run_child(testsupport::bin_path("gsm-console"), {"gsm-console"}, options);
    if (chdir(here) != 0) ADD_FAILURE() << "cannot go back to " << here;
    return r;
  }

  std::string folder_, link_, log_;
  pid_t sim_ = -1;
};

// The device named by an absolute path, and by a path relative to where the
// console was started.
TEST_F(HostTty, ConsoleRunsItsStartUpAndACommandOnModemSim) {
  start_modem_sim();
  struct Case {
    std::string device;
    std::string from;
  };
  const Case cases[] = {{link_, "/"}, {"modem", folder_}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    // The log starts afresh for each console.
    ASSERT_EQ(truncate(log_.c_str(), 0), 0);
    testsupport::ChildResult r = run_console(c.device, c.from, "AT+CSQ\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Already on: the power key is not tried.
    EXPECT_EQ(r.out.rfind("AT\r\r\nOK\n", 0), 0u) << r.out;
    EXPECT_EQ(r.out.find("Starting up..."), std::string::npos);
    EXPECT_NE(r.out.find("AT+CGREG?\r\r\n+CGREG: 0,1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("The module starts...\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(":AT+CSQ\r\r\n+CSQ: 18,0\r\n\r\nOK\r\n"), std::string::npos) << r.out;
    EXPECT_EQ(read_file(log_), std::string(START_UP_LINES) + TYPED_CSQ_LINES);
  }
}

// A line the module has begun and not ended reaches a reader of the
// console's output (a pipe here) while the answer's window is still open,
// as soon as the line goes quiet, not when the window ends.
TEST_F(HostTty, ConsoleShowsALineBegunAsSoonAsTheModuleGoesQuiet) {
  // Half the window: margin for a slow reader either way.
  constexpr long QUIET_PART_LEAD_MS = 1000;
  const std::string script = folder_ + "/script";
  {
    std::ofstream rules(script);
    rules << "AT+PART\t\\r\\n+PART: 1\n";
  }
  start_modem_sim(script);
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  testsupport::ReadyProgram program(testsupport::bin_path("gsm-console"), {"gsm-console"}, {{"HWSIM_TTY", link_}});
  pid_t console = fork();
  if (console == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, 2);
    for (int fd : {in[0], in[1], out[0], out[1], quiet}) close(fd);
    program.exec();
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  const std::string typed = "AT+PART\n";
  ASSERT_EQ(write(in[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  // The part must come well before the next prompt, which follows the
  // window's end (2 s after the command) and a 100 ms pause; a console that
  // kept it until the window ended would show both within those 100 ms.
  const std::string part = ":AT+PART\r\r\n+PART: 1";
  const std::string prompt = "Please input the AT command\n:";
  std::string seen;
  Clock::time_point partAt{}, promptAt{};
  bool partSeen = false, promptSeen = false;
  const Clock::time_point limit = Clock::now() + std::chrono::seconds(60);
  while (!promptSeen && Clock::now() < limit) {
    pollfd ready{out[0], POLLIN, 0};
    if (poll(&ready, 1, 1000) <= 0) continue;
    char buf[4096];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
    size_t at = seen.find(part);
    if (at != std::string::npos && !partSeen) {
      partSeen = true;
      partAt = Clock::now();
    }
    if (at != std::string::npos && seen.find(prompt, at) != std::string::npos) {
      promptSeen = true;
      promptAt = Clock::now();
    }
  }
  close(in[1]);  // the end of input ends the console
  int status = 0;
  waitpid(console, &status, 0);
  close(out[0]);
  unlink(script.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_TRUE(partSeen && promptSeen) << seen;
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(promptAt - partAt).count(),
            QUIET_PART_LEAD_MS)
      << seen;
}

TEST_F(HostTty, DeviceThatIsNotThereEndsTheBoardStart) {
  std::string missing = folder_ + "/ttyUSB9";
  testsupport::ChildResult r = run_console(missing, "/", "AT\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "hwsim: HWSIM_TTY names " + missing +
                       ", which cannot be found: No such file or directory; plug the serial "
                       "adapter in, or start modem-sim first\n");
}

}  // namespace
