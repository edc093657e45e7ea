// modem-sim as a user runs it: a program of its own that serves the virtual
// GSM module on a fresh pty until it is stopped.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <string>

#include "tests/support/child.h"

namespace {

using Clock = std::chrono::steady_clock;

// Reads from fd until text has arrived or timeout_ms has passed.
std::string read_until(int fd, const std::string& text, int timeout_ms) {
  std::string got;
  auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (got.find(text) == std::string::npos && Clock::now() < end) {
    pollfd in{fd, POLLIN, 0};
    // Short waits let the loop recheck the deadline; a poll error is retried until then too.
    if (poll(&in, 1, 20) <= 0) continue;
    char buf[256];
    ssize_t n = read(fd, buf, sizeof buf);
    // End of file or a read error ends the wait early, and the caller gets whatever came before
    // it.
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

class ModemSim : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so this must be a writable array.
    char folder[] = "/tmp/modem-sim-test-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    link_ = folder_ + "/modem";
  }

  void TearDown() override {
    // After stop() or a failed fork pid_ is -1, and kill(-1) would signal every process the user
    // may signal.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (port_ >= 0) close(port_);
    if (out_ >= 0) close(out_);
    // The link goes first, since rmdir removes only an empty folder; if the program already
    // removed it, the failure is ignored.
    unlink(link_.c_str());
    rmdir(folder_.c_str());
  }

  // Starts modem-sim with --link and the given environment; returns the path
  // it printed.
  std::string start(const std::vector<std::pair<std::string, std::string>>& env = {}) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return "";
    pid_ = fork();
    if (pid_ == 0) {
      dup2(pipe_fds[1], 1);
      close(pipe_fds[0]);
      close(pipe_fds[1]);
      // Set after the fork, so the variables reach modem-sim without changing the test's own
      // environment.
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      std::string path = testsupport::bin_path("modem-sim");
      execl(path.c_str(), "modem-sim", "--link", link_.c_str(), static_cast<char*>(nullptr));
      // Reached only if execl fails; _exit skips the exit handlers and stdio buffers copied from
      // the test process.
      _exit(127);
    }
    // With the parent's write end closed, a child that dies early gives end of file instead of a
    // five-second wait.
    close(pipe_fds[1]);
    out_ = pipe_fds[0];
    std::string line = read_until(out_, "\n", 5000);
    return line.empty() ? line : line.substr(0, line.find('\n'));
  }

  void open_port(const std::string& path) {
    port_ = open(path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(port_, 0) << path;
    termios raw{};
    tcgetattr(port_, &raw);
    // Raw mode turns off the line discipline's echo and CR/NL translation, so the tests compare
    // the exact bytes sent by the program.
    cfmakeraw(&raw);
    tcsetattr(port_, TCSANOW, &raw);
  }

  std::string talk(const std::string& line, const std::string& until) {
    if (write(port_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "";
    return read_until(port_, until, 3000);
  }

  int stop(int signal_number) {
    kill(pid_, signal_number);
    int status = 0;
    waitpid(pid_, &status, 0);
    // The process is reaped and its number may be reused, so TearDown must not signal it.
    pid_ = -1;
    // -1 means a signal ended the process instead of a normal exit.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string folder_, link_;
  pid_t pid_ = -1;
  int out_ = -1;
  int port_ = -1;
};

TEST_F(ModemSim, AnswersOnItsPtyFromTheStart) {
  std::string path = start({{"HWSIM_MODEM_REG_MS", "0"}, {"HWSIM_MODEM_REG", "5"}});
  ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
  char target[PATH_MAX] = {};
  // readlink adds no terminator; the zeroed array and the byte held back supply it.
  ASSERT_GT(readlink(link_.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), path);
  open_port(link_);
  // The reply opens with the echo "AT\r", followed by "\r\nOK\r\n"; the "\n" sent is not echoed.
  EXPECT_EQ(talk("AT\r\n", "OK\r\n"), "AT\r\r\nOK\r\n");
  EXPECT_EQ(talk("AT+CGREG?\r\n", "OK\r\n"), "AT+CGREG?\r\r\n+CGREG: 0,5\r\n\r\nOK\r\n");
  EXPECT_EQ(stop(SIGTERM), 0);
  EXPECT_NE(access(link_.c_str(), F_OK), 0) << "the link is removed at exit";
}

TEST_F(ModemSim, ServesOneUserAfterAnotherUntilInterrupted) {
  std::string path = start();
  open_port(path);
  EXPECT_EQ(talk("ATE0\r", "OK\r\n"), "ATE0\r\r\nOK\r\n");
  close(port_);
  open_port(path);
  // No "ATI\r" precedes the answer: the ATE0 sent by the first user still holds after the port is
  // reopened.
  EXPECT_EQ(talk("ATI\r", "OK\r\n"), "\r\nVM800 R14.18\r\n\r\nOK\r\n");
  EXPECT_EQ(stop(SIGINT), 0);
}

TEST(ModemSimUsage, UnknownArgumentIsRefused) {
  testsupport::ChildResult r =
      testsupport::run_child(testsupport::bin_path("modem-sim"), {"modem-sim", "--fast"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("modem-sim: unknown argument '--fast'\nusage: modem-sim", 0), 0u) << r.err;
}

}  // namespace
