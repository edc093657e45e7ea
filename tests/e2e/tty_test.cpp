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

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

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

  // Starts modem-sim on a pty linked at link_, logging what it receives;
  // returns once it serves (its first line is out).
  void start_modem_sim() {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    sim_ = fork();
    if (sim_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      setenv("HWSIM_MODEM_REG_MS", "0", 1);
      std::string path = testsupport::bin_path("modem-sim");
      testsupport::exec_program(path, {"modem-sim", "--link", link_, "--log", log_});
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
