// Flood of modem-sim: a host that sends as fast as the line takes, for a
// given time (default 600 s), in turns: bytes without a CR, command lines
// faster than they are answered, a message's text that never ends, and a
// data call whose PPP frames come at full rate; each turn about a second,
// the data call's ended by hanging up the socket. modem-sim (beside this
// program in bin/) serves a unix socket in bursts.
//
// Checked: modem-sim's resident size, sampled every 10 s, stays within
// GROWTH_LIMIT of its first sample after the first turns; it answers AT as
// ever at the end.
//
//   flood_modem_sim [seconds]
//
// Prints its figures and exits 0 when that held, 1 otherwise. Not run by
// ctest.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/modem/packet/hdlc_framing.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr long DEFAULT_SECONDS = 600;
constexpr long SAMPLE_S = 10;
constexpr long TURN_MS = 1000;
constexpr size_t PIECE = 64 * 1024;
constexpr long GROWTH_LIMIT_KB = 2048;
constexpr char LCP_CONFIGURE_REQUEST[] = "\xff\x03\xc0\x21\x01\x07\x00\x08\x01\x04\xff\xff";

std::string beside_me(const char* name) {
  char self[4096] = {};
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string path(self, n > 0 ? static_cast<size_t>(n) : 0);
  return path.substr(0, path.rfind('/') + 1) + name;
}

long rss_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

int connect_to(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
  return fd;
}

// Everything the module sends, taken as it comes; the tail kept.
struct Reader {
  explicit Reader(int fd) : fd(fd), thread([this] { run(); }) {}
  ~Reader() {
    shutdown(fd, SHUT_RDWR);
    thread.join();
    close(fd);
  }
  void run() {
    char buffer[PIECE];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
      received += static_cast<size_t>(n);
      std::string more(buffer, static_cast<size_t>(n));
      std::lock_guard<std::mutex> hold(lock);
      tail = (tail + more).substr(tail.size() + more.size() > 64 ? tail.size() + more.size() - 64 : 0);
    }
  }
  std::string last() {
    std::lock_guard<std::mutex> hold(lock);
    return tail;
  }
  int fd;
  std::atomic<size_t> received{0};
  std::mutex lock;
  std::string tail;
  std::thread thread;
};

bool send_all(int fd, const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

// Sends piece again and again for a turn; the bytes sent.
size_t for_a_turn(int fd, const std::string& piece) {
  size_t sent = 0;
  auto end = Clock::now() + std::chrono::milliseconds(TURN_MS);
  while (Clock::now() < end && send_all(fd, piece)) sent += piece.size();
  return sent;
}

std::string repeated(const std::string& unit, size_t size) {
  std::string out;
  while (out.size() < size) out += unit;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  long seconds = argc > 1 ? std::atol(argv[1]) : DEFAULT_SECONDS;
  if (seconds <= 0) {
    std::fprintf(stderr, "usage: flood_modem_sim [seconds]\n");
    return 2;
  }
  char folder[] = "/tmp/flood-modem-sim-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  std::string socket_path = std::string(folder) + "/line";
  int out[2];
  if (pipe(out) != 0) return 1;
  pid_t sim = fork();
  if (sim == 0) {
    dup2(out[1], 1);
    close(out[0]);
    int quiet = open("/dev/null", O_WRONLY);  // a line per connection
    if (quiet >= 0) dup2(quiet, 2);
    setenv("HWSIM_MODEM_REG_MS", "0", 1);
    std::string program = beside_me("modem-sim");
    execl(program.c_str(), "modem-sim", "--unix", socket_path.c_str(), "--burst", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  char where[256] = {};
  if (read(out[0], where, sizeof where - 1) <= 0) {
    std::fprintf(stderr, "flood_modem_sim: modem-sim did not start\n");
    return 1;
  }

  const std::string no_cr = std::string(PIECE, 'A');
  const std::string lines = repeated("AT\r", PIECE);
  const std::string text = repeated("text of a message that never ends ", PIECE);
  const std::string frames = repeated(hwsim::hdlc::encode(std::string(LCP_CONFIGURE_REQUEST, 12), ~0u), PIECE);

  std::vector<long> samples;
  size_t sent = 0, received = 0;
  auto start = Clock::now(), next_sample = start + std::chrono::seconds(SAMPLE_S);
  bool ok = true;
  for (int turn = 0; Clock::now() - start < std::chrono::seconds(seconds) && ok; ++turn) {
    int fd = connect_to(socket_path);
    if (fd < 0) {
      std::fprintf(stderr, "flood_modem_sim: cannot reach modem-sim\n");
      ok = false;
      break;
    }
    {
      Reader reader(fd);
      switch (turn % 4) {
        case 0: sent += for_a_turn(fd, no_cr) + send_all(fd, "\r"); break;
        case 1: sent += for_a_turn(fd, lines); break;
        case 2:
          send_all(fd, "\rAT+CMGF=1\rAT+CMGS=\"+15550001\"\r");
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          sent += for_a_turn(fd, text);
          send_all(fd, "\x1b");
          break;
        default:
          send_all(fd, "\rATD*99#\r");
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          sent += for_a_turn(fd, frames);
          break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      received += reader.received;
    }
    if (Clock::now() >= next_sample) {
      samples.push_back(rss_kb(sim));
      next_sample += std::chrono::seconds(SAMPLE_S);
    }
  }

  // The next host is answered as ever.
  bool answered = false;
  int fd = connect_to(socket_path);
  if (fd >= 0) {
    Reader reader(fd);
    send_all(fd, "\rAT\r");
    for (int i = 0; i < 100 && !answered; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      answered = reader.last().find("AT\r\r\nOK\r\n") != std::string::npos;
    }
  }
  kill(sim, SIGTERM);
  int status = 0;
  waitpid(sim, &status, 0);
  rmdir(folder);

  long first = samples.empty() ? 0 : samples.front();
  long most = samples.empty() ? 0 : *std::max_element(samples.begin(), samples.end());
  std::printf("flood_modem_sim: %ld s, %.0f MB sent, %.1f MB received\n", seconds, sent / 1e6, received / 1e6);
  std::printf("resident size every %ld s (kB):", SAMPLE_S);
  for (long kb : samples) std::printf(" %ld", kb);
  std::printf("\nfirst %ld kB, largest %ld kB, growth %ld kB (limit %ld)\n", first, most, most - first,
              GROWTH_LIMIT_KB);
  std::printf("answered AT at the end: %s; modem-sim ended with status %d\n", answered ? "yes" : "no",
              WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  ok = ok && answered && most - first <= GROWTH_LIMIT_KB && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return ok ? 0 : 1;
}
