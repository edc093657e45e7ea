// modem-sim as a user runs it: a program of its own that serves the virtual
// GSM module on a fresh pty, or on a socket, until it is stopped.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "sim/modem/packet/ip_network.h"
#include "sim/modem/packet/name_server.h"
#include "tests/sim/ppp_peer.h"
#include "tests/support/child.h"
#include "tests/support/files.h"

namespace {

using Clock = std::chrono::steady_clock;

// Reads from fd until text has arrived or timeout_ms has passed.
std::string read_until(int fd, const std::string& text, int timeout_ms) {
  // Each read is appended before the search, so text that arrives split over two reads is still
  // found. Bytes read behind text are returned too and are not kept for the next call. On a
  // timeout the caller gets what has come so far, which then shows in the failed comparison.
  std::string got;
  auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (got.find(text) == std::string::npos && Clock::now() < end) {
    pollfd in{fd, POLLIN, 0};
    // Nothing arrived within 20 ms, or poll was interrupted: go back to the loop's condition,
    // which watches the deadline.
    if (poll(&in, 1, 20) <= 0) continue;
    char buf[256];
    ssize_t n = read(fd, buf, sizeof buf);
    // End of file or a read error ends the wait at once instead of using up the timeout.
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

class ModemSim : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char folder[] = "/tmp/modem-sim-test-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    link_ = folder_ + "/modem";
  }

  void TearDown() override {
    for (pid_t pid : {pid_, first_}) {
      if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
    if (port_ >= 0) close(port_);
    if (out_ >= 0) close(out_);
    unlink(link_.c_str());
    for (const char* name : {"modem.sock", "received.log", "file", "control.sock", "modem0", "modem1"}) {
      unlink((folder_ + "/" + name).c_str());
    }
    rmdir(folder_.c_str());
  }

  // Starts modem-sim with --link and the given environment; returns the path
  // it printed.
  std::string start(const std::vector<std::pair<std::string, std::string>>& env = {}) {
    return start_with({"--link", link_}, env);
  }

  // Starts modem-sim with args; returns the first line it printed.
  std::string start_with(const std::vector<std::string>& args,
                         const std::vector<std::pair<std::string, std::string>>& env = {}) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return "";
    std::vector<std::string> argv{"modem-sim"};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::ReadyProgram sim(testsupport::bin_path("modem-sim"), argv, env);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(pipe_fds[1], 1);
      close(pipe_fds[0]);
      close(pipe_fds[1]);
      sim.exec();
      _exit(127);
    }
    close(pipe_fds[1]);
    if (out_ >= 0) close(out_);
    out_ = pipe_fds[0];
    std::string line = read_until(out_, "\n", 5000);
    return line.empty() ? line : line.substr(0, line.find('\n'));
  }

  void open_port(const std::string& path) {
    // O_NOCTTY keeps the pty from becoming the test's controlling terminal.
    port_ = open(path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(port_, 0) << path;
    termios raw{};
    tcgetattr(port_, &raw);
    // Raw mode turns off the terminal's own echo and its CR and LF translation, so the echo that
    // the tests compare comes from the module, byte for byte.
    cfmakeraw(&raw);
    tcsetattr(port_, TCSANOW, &raw);
  }

  std::string talk(const std::string& line, const std::string& until) {
    // A short write returns "", which then fails the caller's comparison.
    if (write(port_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "";
    return read_until(port_, until, 3000);
  }

  // Connects to what modem-sim printed on its first line: a unix socket's
  // path, or a TCP port on 127.0.0.1.
  void connect_to(const std::string& where) {
    if (port_ >= 0) close(port_);
    // A leading slash tells a socket's path from a port number. An empty where goes to the other
    // branch, where std::stoi throws.
    if (!where.empty() && where[0] == '/') {
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      // The structure starts zeroed and its last byte is never copied to, so the path stays
      // terminated.
      std::strncpy(address.sun_path, where.c_str(), sizeof address.sun_path - 1);
      port_ = socket(AF_UNIX, SOCK_STREAM, 0);
      ASSERT_EQ(connect(port_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << where;
    } else {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<uint16_t>(std::stoi(where)));
      port_ = socket(AF_INET, SOCK_STREAM, 0);
      ASSERT_EQ(connect(port_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << where;
    }
  }

  void hang_up() {
    close(port_);
    // Marks the descriptor as closed, so that connect_to and TearDown do not close a number that
    // may since belong to something else.
    port_ = -1;
  }

  // Waits up to timeout_ms for modem-sim to end by itself; its exit status,
  // or -1 when it is still running.
  int wait_exit(int timeout_ms) {
    // Asks every 10 ms without blocking. On -1 for a program still running pid_ is kept, so a test
    // can wait again or call stop(); an end by a signal gives -1 as well, but clears pid_.
    auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // Once reaped, the number may be given to another process: TearDown must not send it a
        // signal.
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      usleep(10000);
    }
    return -1;
  }

  // Sends the signal and waits without a limit for the end. A program killed by the signal gives
  // -1, so a result of 0 shows that it caught the signal and left by a normal exit.
  int stop(int signal_number) {
    kill(pid_, signal_number);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string folder_, link_;
  pid_t pid_ = -1;
  pid_t first_ = -1;  // a second modem-sim's, while the fixture's runs
  int out_ = -1;
  int port_ = -1;
};

TEST_F(ModemSim, AnswersOnItsPtyFromTheStart) {
  std::string path = start({{"HWSIM_MODEM_REG_MS", "0"}, {"HWSIM_MODEM_REG", "5"}});
  // rfind with position 0 can match at the start alone, which makes it a test for a prefix.
  ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
  char target[PATH_MAX] = {};
  // readlink adds no terminator: the zeroed array and the byte held back supply it.
  ASSERT_GT(readlink(link_.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), path);
  open_port(link_);
  // The echo is "AT\r" and the answer "\r\nOK\r\n", which together give the two CRs in a row. The
  // LF sent behind the CR is not echoed.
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
  // No echo precedes the answer: ATE0, given before the pty was closed, still holds after it is
  // opened again.
  EXPECT_EQ(talk("ATI\r", "OK\r\n"), "\r\nPiGSM Virtual VGM-1 Revision VGM1.19.0\r\n\r\nOK\r\n");
  EXPECT_EQ(stop(SIGINT), 0);
}

// The same module on a unix socket and on TCP: one connection after
// another, the module keeping its state between them (echo switched off on
// the first stays off on the second).
class ModemSimSocket : public ModemSim, public ::testing::WithParamInterface<const char*> {
 protected:
  std::vector<std::string> line_args() {
    // The socket lies in the test's own folder, so runs side by side do not meet; port 0 on the
    // other line serves the same end.
    if (std::string(GetParam()) == "unix") return {"--unix", folder_ + "/modem.sock"};
    return {"--tcp", "0"};
  }
};

TEST_P(ModemSimSocket, ServesOneConnectionAfterAnother) {
  std::string where = start_with(line_args());
  ASSERT_FALSE(where.empty());
  if (std::string(GetParam()) == "unix") {
    EXPECT_EQ(where, folder_ + "/modem.sock");
  } else {
    EXPECT_GT(std::stoi(where), 0) << "the port the system chose for --tcp 0";
  }
  connect_to(where);
  EXPECT_EQ(talk("AT\r", "OK\r\n"), "AT\r\r\nOK\r\n");
  EXPECT_EQ(talk("ATE0\r", "OK\r\n"), "ATE0\r\r\nOK\r\n");
  hang_up();
  connect_to(where);
  // The missing echo is the proof that the module kept ATE0 from the first connection.
  EXPECT_EQ(talk("AT+CSQ\r", "OK\r\n"), "\r\n+CSQ: 18,0\r\n\r\nOK\r\n");
  EXPECT_EQ(stop(SIGTERM), 0);
  if (std::string(GetParam()) == "unix") {
    EXPECT_NE(access(where.c_str(), F_OK), 0) << "the socket is removed at exit";
  }
}

TEST_P(ModemSimSocket, OnceEndsWhenTheConnectionCloses) {
  std::vector<std::string> args = line_args();
  args.push_back("--once");
  std::string where = start_with(args);
  connect_to(where);
  EXPECT_EQ(talk("AT\r", "OK\r\n"), "AT\r\r\nOK\r\n");
  // Here -1 is the wanted result. It leaves pid_ set, so the second wait below can still collect
  // the exit status.
  EXPECT_EQ(wait_exit(200), -1) << "still serving while the host is connected";
  hang_up();
  EXPECT_EQ(wait_exit(5000), 0);
  if (std::string(GetParam()) == "unix") {
    EXPECT_NE(access(where.c_str(), F_OK), 0);
  }
}

// A data call on each socket: pppd's part played by the tests' own PPP, a
// datagram through the module's network to a server on the loopback, and
// the host's hang-up ending the call (the next connection finds the line in
// command mode). The line's log shows the call as frames.
TEST_P(ModemSimSocket, DataCallCarriesIpUntilTheHostHangsUp) {
  if (!hwsim::slirp_available()) GTEST_SKIP() << "libslirp0 is not installed (apt-get install libslirp0)";
  uint16_t server_port = 0;
  int server = hwsim::peer::loopback_udp_server(server_port);
  ASSERT_GE(server, 0);

  std::string log = folder_ + "/received.log";
  std::string where = start_with(line_args(), {{"HWSIM_MODEM_LOG", log}, {"HWSIM_MODEM_REG_MS", "0"}});
  connect_to(where);
  std::string connected = talk("ATD*99#\r", "CONNECT 115200\r\n");
  // 0x7E is the flag that opens a PPP frame. The module's first frame may arrive in the same read
  // as CONNECT, so the text is compared up to the flag and the rest is handed to the peer below.
  size_t first_frame = connected.find('\x7e');
  ASSERT_EQ(connected.substr(0, first_frame), "ATD*99#\r\r\nCONNECT 115200\r\n");
  // Carries the peer's bytes over port_: writes what it is given, then gathers the answer until
  // the line has been quiet for 100 ms. With empty bytes it just listens.
  hwsim::peer::Peer host([this](const std::string& bytes) {
    if (!bytes.empty() && write(port_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return std::string();
    std::string got;
    pollfd in{port_, POLLIN, 0};
    char buf[512];
    while (poll(&in, 1, 100) > 0) {
      ssize_t n = read(port_, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  });
  if (first_frame != std::string::npos) host.take(connected.substr(first_frame));
  hwsim::peer::Link link;
  ASSERT_TRUE(host.open(link));
  EXPECT_EQ(link.address, 0x0a40000au) << "the address of context 1";
  EXPECT_EQ(link.gateway, 0x0a400001u);

  // 17 octets; with 8 of UDP header and 20 of IP header they make the "IP 45 octets" looked for in
  // the log below. A change of this text changes that number.
  std::string payload = "through modem-sim";
  host.send(hwsim::ppp::PROTOCOL_IP,
            hwsim::peer::udp(link.address, link.gateway, 4000, server_port, payload));
  char got[64] = {};
  ssize_t n = recv(server, got, sizeof got, 0);
  EXPECT_EQ(std::string(got, n > 0 ? static_cast<size_t>(n) : 0), payload);
  close(server);

  // The line is dropped in the middle of the call, with no PPP termination from this test first.
  hang_up();
  connect_to(where);
  EXPECT_EQ(talk("AT\r", "OK\r\n"), "AT\r\r\nOK\r\n") << "the call ended with the connection";
  EXPECT_EQ(stop(SIGTERM), 0);
  testsupport::ChildResult printed =
      testsupport::run_child(testsupport::bin_path("modem-sim"), {"modem-sim", "--print-log", log});
  // The log's printer writes CR and LF as visible escapes, hence the doubled backslashes; the
  // plain \n is the end of the printed line. The pieces are searched for one by one, so their
  // order is not checked.
  for (const char* line : {" M CONNECT 115200\\r\\n\n", " M PPP LCP Configure-Request id ", " H PPP PAP Authenticate-Request id 7\n",
                           " H PPP IP 45 octets\n", " M PPP IPCP Configure-Nak id 1\n"}) {
    EXPECT_NE(printed.out.find(line), std::string::npos) << line << " in\n" << printed.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, ModemSimSocket, ::testing::Values("unix", "tcp"),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(ModemSim, LogHoldsEveryByteReceived) {
  std::string log = folder_ + "/received.log";
  std::string where = start_with({"--tcp", "0", "--log", log});
  connect_to(where);
  // Exactly the two talk() inputs below joined together, with bytes that are not text among them.
  const std::string sent = "AT\r\nAT+CSQ\r\n\x1a\xff\rAT\r";
  talk("AT\r\nAT+CSQ\r\n", "+CSQ: 18,0\r\n\r\nOK\r\n");
  // A line that is no command is only echoed: the AT behind it tells when
  // all has been taken.
  talk("\x1a\xff\rAT\r", "AT\r\r\nOK\r\n");
  EXPECT_EQ(stop(SIGTERM), 0);
  EXPECT_EQ(testsupport::read_file(log), sent);
}

// HWSIM_MODEM_LOG, as the simulated board writes it: both ways, in order,
// as modem-sim --print-log shows it.
TEST_F(ModemSim, WritesTheLineLogThatTheVariableNames) {
  std::string log = folder_ + "/file";
  std::string where = start_with({"--tcp", "0"}, {{"HWSIM_MODEM_LOG", log}});
  connect_to(where);
  talk("AT+CSQ\r", "+CSQ: 18,0\r\n\r\nOK\r\n");
  EXPECT_EQ(stop(SIGTERM), 0);
  testsupport::ChildResult printed =
      testsupport::run_child(testsupport::bin_path("modem-sim"), {"modem-sim", "--print-log", log});
  EXPECT_EQ(printed.status, 0) << printed.err;
  const std::string lines[] = {" H AT+CSQ\\r\n", " M AT+CSQ\\r\\r\\n\n", " M +CSQ: 18,0\\r\\n\n",
                               " M OK\\r\\n\n"};
  // Each search starts behind the line found before, so the four must come in this order, though
  // others may stand between them.
  size_t at = 0;
  for (const std::string& line : lines) {
    size_t found = printed.out.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << " after byte " << at << " of\n" << printed.out;
    at = found + line.size();
  }
}

// The line rate and the answer delay: "AT\r" is echoed (3 bytes), then after
// the delay "\r\nOK\r\n" (6 bytes) follows; at 1200 baud a byte takes
// 8.3 ms.
TEST_F(ModemSim, PacesAtTheRateAndWaitsBeforeTheAnswer) {
  std::string where = start_with({"--tcp", "0", "--rate", "1200", "--answer-delay", "300"});
  connect_to(where);
  auto begin = Clock::now();
  // The wait ends with the echo; the answer delay of 300 ms keeps the answer out of this read.
  ASSERT_EQ(talk("AT\r", "AT\r"), "AT\r");
  auto echoed = Clock::now();
  ASSERT_EQ(read_until(port_, "OK\r\n", 3000), "\r\nOK\r\n");
  auto answered = Clock::now();
  using std::chrono::milliseconds;
  // At ten bits a byte, three bytes last 25 ms and six last 50 ms. The bounds of 16 and 40 lie
  // below that, so the first byte's time need not count in full.
  EXPECT_GE(echoed - begin, milliseconds(16)) << "three bytes at 1200 baud";
  EXPECT_GE(answered - begin, milliseconds(300 + 40)) << "the delay and six bytes";
  EXPECT_LT(answered - begin, milliseconds(2000));
}

// A fleet: two modem-sims side by side, each given its own identities,
// tell themselves apart to the host.
TEST_F(ModemSim, TwoGivenDifferentIdentitiesAnswerDifferently) {
  struct Identity {
    const char* imei;
    const char* imsi;
    const char* iccid;
  };
  const Identity fleet[] = {{"352099001761481", "001010000000001", "8900101000000000019"},
                            {"990019000000028", "001010000000002", "8900101000000000027"}};
  std::string answers[2];
  for (int i = 0; i < 2; ++i) {
    std::string link = link_ + std::to_string(i);
    ASSERT_FALSE(start_with({"--link", link}, {{"HWSIM_MODEM_IMEI", fleet[i].imei},
                                                {"HWSIM_MODEM_IMSI", fleet[i].imsi},
                                                {"HWSIM_MODEM_ICCID", fleet[i].iccid}})
                     .empty());
    if (i == 0) {
      // The first keeps running while the second starts.
      first_ = pid_;
      pid_ = -1;
    }
    open_port(link);
    answers[i] = talk("AT+CGSN;+CIMI;+CCID\r", "OK\r\n");
    EXPECT_EQ(answers[i], std::string("AT+CGSN;+CIMI;+CCID\r\r\n") + fleet[i].imei + "\r\n\r\n" + fleet[i].imsi +
                              "\r\n\r\n+CCID: " + fleet[i].iccid + "\r\n\r\nOK\r\n");
    close(port_);
    port_ = -1;
  }
  EXPECT_NE(answers[0], answers[1]);
  EXPECT_EQ(stop(SIGTERM), 0);
  pid_ = first_;
  first_ = -1;
  EXPECT_EQ(stop(SIGTERM), 0);
}

// The delayed answer of a send leaves at the line rate byte by byte, in
// writes of a few bytes at most however late the line's thread wakes, and
// the status report after it the same.
TEST_F(ModemSim, DelayedAnswerOfASendIsPacedByteByByte) {
  std::string times = folder_ + "/file";
  start_with({"--link", link_, "--send-times", times},
             {{"HWSIM_MODEM_REG_MS", "0"}, {"HWSIM_MODEM_SMS_SEND_MS", "500"}});
  open_port(link_);
  ASSERT_EQ(talk("AT+CMGF=1;+CNMI=2,1,0,1,0;+CSMP=49,167,0,0\r", "OK\r\n"),
            "AT+CMGF=1;+CNMI=2,1,0,1,0;+CSMP=49,167,0,0\r\r\nOK\r\n");
  ASSERT_EQ(talk("AT+CMGS=\"+15550001111\"\r", "> "), "AT+CMGS=\"+15550001111\"\r\r\n> ");
  std::string answer = talk("Hi\x1a", "OK\r\n");
  ASSERT_EQ(answer, "Hi\x1a\r\n+CMGS: 1\r\n\r\nOK\r\n");
  std::string report = read_until(port_, ",0\r\n", 10000);
  ASSERT_EQ(report.substr(0, 32), "\r\n+CDS: 6,1,\"+15550001111\",145,\"") << report;
  EXPECT_EQ(stop(SIGTERM), 0);
  // Each line: the time in ns, a blank, the bytes of one write in hex.
  std::ifstream in(times);
  std::string line, sent;
  size_t largest = 0;
  const std::string parts[] = {answer.substr(3), report};
  uint64_t first_ns[2] = {0, 0}, last_ns[2] = {0, 0};
  bool after_ctrl_z = false;
  while (std::getline(in, line)) {
    size_t blank = line.find(' ');
    std::string hex = line.substr(blank + 1);
    if (!after_ctrl_z) {
      after_ctrl_z = hex.size() >= 2 && hex.compare(hex.size() - 2, 2, "1a") == 0;  // the echo's end
      continue;
    }
    uint64_t t = std::stoull(line.substr(0, blank));
    size_t part = sent.size() < parts[0].size() ? 0 : 1;
    if (first_ns[part] == 0) first_ns[part] = t;
    last_ns[part] = t;
    largest = std::max(largest, hex.size() / 2);
    for (size_t i = 0; i + 1 < hex.size(); i += 2) sent += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  ASSERT_TRUE(after_ctrl_z);
  EXPECT_EQ(sent, parts[0] + parts[1]);
  constexpr size_t MOST_BYTES_A_WRITE = 5;  // the byte due and four behind it
  EXPECT_LE(largest, MOST_BYTES_A_WRITE) << "a late wake-up sends a byte or a few, never a burst";
  // Each at 115200 baud at most: its writes spread over its bytes' time,
  // less what two writes may carry. The times are taken at the writes, and
  // the first may leave late (its thread put aside between taking its bytes
  // and writing them); the next then carries the bytes that fell due
  // meanwhile, a write's worth at most, and the rest keep the line's rate.
  constexpr uint64_t BYTE_NS_AT_115200 = 86806;
  for (int i = 0; i < 2; ++i) {
    EXPECT_GE(last_ns[i] - first_ns[i], (parts[i].size() - 2 * MOST_BYTES_A_WRITE) * BYTE_NS_AT_115200)
        << parts[i];
  }
}

// The network's time through the control socket: +CTZE, and +CCLK after.
TEST_F(ModemSim, NetworkTimeComesThroughTheControlSocket) {
  std::string control = folder_ + "/control.sock";
  start_with({"--link", link_, "--control", control}, {{"HWSIM_MODEM_REG_MS", "0"}});
  open_port(link_);
  ASSERT_EQ(talk("AT+CTZU=1;+CTZR=2\r", "OK\r\n"), "AT+CTZU=1;+CTZR=2\r\r\nOK\r\n");
  testsupport::ChildResult r = testsupport::run_child(
      testsupport::bin_path("modem-sim"), {"modem-sim", "--event", control, "time", "26/06/15,14:30:00+08", "1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "OK\n");
  EXPECT_EQ(read_until(port_, "\"\r\n", 3000), "\r\n+CTZE: \"+08\",1,\"2026/06/15,14:30:00\"\r\n");
  EXPECT_EQ(talk("AT+CCLK?\r", "OK\r\n").substr(0, 32), "AT+CCLK?\r\r\n+CCLK: \"26/06/15,14:3") << "the clock follows";
  EXPECT_EQ(stop(SIGTERM), 0);
}

// Events through the control socket, sent with modem-sim's own client,
// seen by the host on the line.
TEST_F(ModemSim, ControlSocketTakesEventsFromItsClient) {
  std::string control = folder_ + "/control.sock";
  start_with({"--link", link_, "--control", control}, {{"HWSIM_MODEM_REG_MS", "0"}});
  open_port(link_);
  // The number is shown with a call, a new message goes straight to the line, and messages are in
  // text form: the checks below depend on all three.
  EXPECT_EQ(talk("AT+CLIP=1;+CNMI=2,2,0,0,0;+CMGF=1\r", "OK\r\n"), "AT+CLIP=1;+CNMI=2,2,0,0,0;+CMGF=1\r\r\nOK\r\n");
  // Runs a second modem-sim as the client, which sends one event to the first and ends with its
  // result.
  auto event = [&control](const std::vector<std::string>& words) {
    std::vector<std::string> argv{"modem-sim", "--event", control};
    argv.insert(argv.end(), words.begin(), words.end());
    return testsupport::run_child(testsupport::bin_path("modem-sim"), argv);
  };
  testsupport::ChildResult r = event({"sms", "+15551230003", "Hello", "from", "the", "network"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "OK\n");
  // The words given after the number reach the host as one text with single spaces.
  EXPECT_NE(read_until(port_, "network\r\n", 3000).find("\r\nHello from the network\r\n"), std::string::npos);
  EXPECT_EQ(event({"call", "+15559876543"}).status, 0);
  // RING comes before +CLIP, so once +CLIP has been read, RING must be in the same text.
  EXPECT_NE(read_until(port_, "+CLIP", 3000).find("RING"), std::string::npos);
  // A refused event is answered on standard output; a socket that cannot be reached, as at the end
  // of this test, is reported on standard error. Both exit with 1.
  r = event({"teleport"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "ERROR unknown event 'teleport'\n");
  EXPECT_EQ(stop(SIGTERM), 0);
  EXPECT_NE(access(control.c_str(), F_OK), 0) << "the control socket is removed at exit";
  r = event({"hangup"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("modem-sim: cannot reach the control socket " + control, 0), 0u) << r.err;
}

// With a host's receive FIFO the host's reads come as a UART hands them
// over: loads of the trigger, and the rest of a burst once the line has been
// idle; so no read ends inside a burst but after a whole load. (A late
// wake-up of modem-sim may hand over more at once, never less.)
TEST_F(ModemSim, HostFifoHandsOverLoadsAndTheRestWhenIdle) {
  std::string times = folder_ + "/file";
  start_with({"--link", link_, "--send-times", times, "--host-fifo", "16"}, {{"HWSIM_MODEM_REG_MS", "0"}});
  open_port(link_);
  ASSERT_EQ(talk("ATE0\r", "OK\r\n"), "ATE0\r\r\nOK\r\n");
  const std::string info = "\r\nPiGSM Virtual VGM-1 Revision VGM1.19.0\r\n\r\nOK\r\n";
  ASSERT_EQ(talk("ATI\r", "OK\r\n"), info);
  EXPECT_EQ(stop(SIGTERM), 0);
  std::ifstream in(times);
  std::string line, sent;
  std::vector<size_t> ends;  // where each write ends in what was sent
  while (std::getline(in, line)) {
    std::string hex = line.substr(line.find(' ') + 1);
    for (size_t i = 0; i + 1 < hex.size(); i += 2) sent += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    ends.push_back(sent.size());
  }
  // The bursts: the echo, its OK a moment later, then ATI's answer.
  const std::vector<size_t> burst_starts = {0, 5, 11};
  ASSERT_EQ(sent, "ATE0\r\r\nOK\r\n" + info);
  for (size_t end : ends) {
    size_t start = 0;
    for (size_t b : burst_starts) {
      if (b < end) start = b;
    }
    bool burst_end = end == 5 || end == 11 || end == sent.size();
    EXPECT_TRUE(burst_end || (end - start) % 16 == 0) << "a read ending at " << end;
  }
}

TEST(ModemSimUsage, HelpNamesEveryOption) {
  testsupport::ChildResult r =
      testsupport::run_child(testsupport::bin_path("modem-sim"), {"modem-sim", "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("usage: modem-sim", 0), 0u) << r.out;
  for (const char* option : {"--link", "--unix", "--tcp", "--once", "--rate", "--burst",
                             "--answer-delay", "--log", "--send-times", "--host-fifo", "--control", "--event"}) {
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  }
}

TEST(ModemSimUsage, BadArgumentsAreRefusedWithTheUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--fast"}, "unknown argument '--fast'"},
      {{"--rate"}, "--rate needs a value"},
      {{"--rate", "fast"}, "--rate needs a line rate in baud (0 to 4000000), not 'fast'"},
      {{"--rate", "-9600"}, "--rate needs a line rate in baud (0 to 4000000), not '-9600'"},
      {{"--answer-delay", "1.5"},
       "--answer-delay needs a delay in milliseconds (0 to 3600000), not '1.5'"},
      {{"--tcp", "65536"}, "--tcp needs a TCP port (0 to 65535), not '65536'"},
      {{"--unix", ""}, "--unix needs a path"},
      {{"--unix", "/tmp/x", "--tcp", "0"}, "--tcp: choose one of --link, --unix and --tcp"},
      {{"--once"}, "--once needs --unix or --tcp"},
      {{"--control", ""}, "--control needs a path"},
      {{"--event", "/tmp/x"}, "--event needs a path and an event"},
      {{"--host-fifo", "4097"}, "--host-fifo needs a receive FIFO's trigger in bytes (0 to 4096), not '4097'"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"modem-sim"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    testsupport::ChildResult r = testsupport::run_child(testsupport::bin_path("modem-sim"), args);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_EQ(r.err.rfind("modem-sim: " + c.message + "\nusage: modem-sim", 0), 0u) << r.err;
    EXPECT_EQ(r.out, "") << c.message;
  }
}

TEST_F(ModemSim, SocketOverAnotherFileIsRefused) {
  std::string file = folder_ + "/file";
  // The temporary stream closes at the end of the statement, so the text is in the file before the
  // program starts.
  std::ofstream(file) << "keep me";
  testsupport::ChildResult r = testsupport::run_child(testsupport::bin_path("modem-sim"),
                                                      {"modem-sim", "--unix", file});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "modem-sim: cannot listen on " + file + ": it exists and is not a socket\n");
  std::ifstream in(file);
  std::string kept;
  std::getline(in, kept);
  EXPECT_EQ(kept, "keep me");
}

}  // namespace
