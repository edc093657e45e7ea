// gammu-smsd, Debian's SMS daemon, with its files backend against modem-sim
// on a pty, as its users run it: a message put in its outbox is sent, and
// one that the network sends in through modem-sim's control socket while
// the daemon runs lands in its inbox with its sender and text. Skips where
// gammu-smsd is not installed (.ci/run installs it).
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/files.h"

namespace {

using Clock = std::chrono::steady_clock;

const char SMSD[] = "/usr/bin/gammu-smsd";
constexpr int DAEMON_WAIT_S = 90;  // the daemon polls at its own pace: generous on a busy machine

std::vector<std::string> files_in(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    }
    closedir(dir);
  }
  return names;
}

// A program of this build (run under the emulator in a cross build) or,
// with host set, one of the machine's own such as the daemon.
pid_t spawn(const std::string& path, const std::vector<std::string>& args, int stdout_fd,
            bool host = false) {
  using testsupport::ReadyProgram;
  ReadyProgram program(path, args, {}, host ? ReadyProgram::Origin::Machine : ReadyProgram::Origin::Project);
  pid_t pid = fork();
  if (pid == 0) {
    if (stdout_fd >= 0) dup2(stdout_fd, 1);
    program.exec();
    _exit(127);
  }
  return pid;
}

class GammuSmsd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(SMSD, X_OK) != 0) GTEST_SKIP() << "gammu-smsd is not installed (apt-get install gammu-smsd)";
    char folder[] = "/tmp/gammu-smsd-test-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    for (const char* sub : {"inbox", "outbox", "sent", "error"}) mkdir((folder_ + "/" + sub).c_str(), 0700);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    setenv("HWSIM_MODEM_SMS_SEND_MS", "200", 1);
    modem_ = spawn(testsupport::bin_path("modem-sim"),
                   {"modem-sim", "--link", folder_ + "/modem", "--control", control(), "--log", folder_ + "/received"},
                   out[1]);
    unsetenv("HWSIM_MODEM_SMS_SEND_MS");
    close(out[1]);
    pollfd ready{out[0], POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 10000), 1) << "modem-sim did not start";
    close(out[0]);
    std::ofstream(folder_ + "/smsdrc")
        << "[gammu]\ndevice = " << folder_ << "/modem\nconnection = at\n\n"
        << "[smsd]\nservice = files\nlogfile = " << folder_ << "/smsd.log\ndebuglevel = 1\n"
        << "inboxpath = " << folder_ << "/inbox/\noutboxpath = " << folder_ << "/outbox/\n"
        << "sentsmspath = " << folder_ << "/sent/\nerrorsmspath = " << folder_ << "/error/\n"
        << "receivefrequency = 1\ncommtimeout = 1\nsendtimeout = 10\n";
    smsd_ = spawn(SMSD, {"gammu-smsd", "-c", folder_ + "/smsdrc"}, -1, true);
  }

  void TearDown() override {
    for (pid_t pid : {smsd_, modem_}) {
      if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
      }
    }
    if (folder_.empty()) return;
    for (const char* sub : {"inbox", "outbox", "sent", "error"}) {
      for (const std::string& name : files_in(folder_ + "/" + sub)) unlink((folder_ + "/" + sub + "/" + name).c_str());
      rmdir((folder_ + "/" + sub).c_str());
    }
    for (const char* name : {"smsdrc", "smsd.log", "received", "modem"}) unlink((folder_ + "/" + name).c_str());
    rmdir(folder_.c_str());
  }

  std::string control() const { return folder_ + "/control.sock"; }

  // Waits for a file in folder; its name, or "" after the daemon's wait.
  std::string wait_for_file(const std::string& folder) {
    auto end = Clock::now() + std::chrono::seconds(DAEMON_WAIT_S);
    while (Clock::now() < end) {
      std::vector<std::string> names = files_in(folder);
      if (!names.empty()) return names.front();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "";
  }

  std::string log() { return testsupport::read_file(folder_ + "/smsd.log"); }

  std::string folder_;
  pid_t modem_ = -1, smsd_ = -1;
};

TEST_F(GammuSmsd, SendsTheOutboxAndReceivesIntoTheInbox) {
  // The files backend's own name for an outgoing text: OUT<priority>,
  // date, time, serial, number, and the message in the file.
  std::ofstream(folder_ + "/outbox/OUTC20261224_220000_00_+447700900123_sms0.txt") << "Out of the outbox";
  std::string sent = wait_for_file(folder_ + "/sent");
  ASSERT_FALSE(sent.empty()) << "not sent; error folder: " << files_in(folder_ + "/error").size() << "\n" << log();
  EXPECT_NE(sent.find("+447700900123"), std::string::npos) << sent;
  std::string received = testsupport::read_file(folder_ + "/received");
  EXPECT_NE(received.find("AT+CMGS="), std::string::npos) << "sent by the module";

  testsupport::ChildResult r = testsupport::run_child(
      testsupport::bin_path("modem-sim"), {"modem-sim", "--event", control(), "sms", "+447700900999", "Into", "the", "inbox"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::string inbox = wait_for_file(folder_ + "/inbox");
  ASSERT_FALSE(inbox.empty()) << "nothing received\n" << log();
  EXPECT_NE(inbox.find("+447700900999"), std::string::npos) << inbox;
  EXPECT_EQ(testsupport::read_file(folder_ + "/inbox/" + inbox), "Into the inbox");
}

}  // namespace
