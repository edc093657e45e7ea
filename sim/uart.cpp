// The UART of the simulated board: dev/ttyAMA0 is the slave of a pty whose
// master is served on a thread of its own.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "sim/register_block.h"
#include "sim/sim.h"

namespace hwsim {
namespace {

struct Uart {
  int master = -1;
  int slave = -1;
  std::mutex lock;
  std::condition_variable changed;
  bool test_end = false;
  std::string received;
};

Uart& uart() {
  static auto* u = new Uart;
  return *u;
}

void serve(Uart& u) {
  char buf[512];
  for (;;) {
    ssize_t n = ::read(u.master, buf, sizeof buf);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      // Nobody has the slave open (EIO): wait for somebody to open it.
      usleep(1000);
      continue;
    }
    std::lock_guard<std::mutex> hold(u.lock);
    if (u.test_end) u.received.append(buf, static_cast<size_t>(n));
    u.changed.notify_all();
  }
}

}  // namespace

void start_uart(const std::string& root) {
  Uart& u = uart();
  char name[128] = {};
  if (openpty(&u.master, &u.slave, name, nullptr, nullptr) != 0) {
    std::fprintf(stderr, "hwsim: cannot open a pty for the UART: %s\n", std::strerror(errno));
    std::exit(1);
  }
  termios raw{};
  tcgetattr(u.slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(u.slave, TCSANOW, &raw);
  if (symlink(name, (root + "/dev/ttyAMA0").c_str()) != 0) {
    std::fprintf(stderr, "hwsim: cannot link dev/ttyAMA0: %s\n", std::strerror(errno));
    std::exit(1);
  }
  // The slave stays open here too, so that the line does not hang up while
  // the system has it closed.
  std::thread([&u] { serve(u); }).detach();
}

void uart_attach_test_end() {
  root();
  Uart& u = uart();
  std::lock_guard<std::mutex> hold(u.lock);
  u.test_end = true;
  u.received.clear();
}

void uart_send(const std::string& bytes, unsigned pace_us) {
  root();
  Uart& u = uart();
  if (pace_us == 0) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = ::write(u.master, bytes.data() + sent, bytes.size() - sent);
      if (n < 0 && errno != EINTR) break;
      if (n > 0) sent += static_cast<size_t>(n);
    }
    return;
  }
  auto next = std::chrono::steady_clock::now();
  for (char c : bytes) {
    std::this_thread::sleep_until(next);
    while (::write(u.master, &c, 1) < 0 && errno == EINTR) {
    }
    next += std::chrono::microseconds(pace_us);
  }
}

std::string uart_received() {
  Uart& u = uart();
  std::lock_guard<std::mutex> hold(u.lock);
  return u.received;
}

void uart_clear_received() {
  Uart& u = uart();
  std::lock_guard<std::mutex> hold(u.lock);
  u.received.clear();
}

bool uart_wait_for(const std::string& text, int timeout_ms) {
  Uart& u = uart();
  std::unique_lock<std::mutex> hold(u.lock);
  return u.changed.wait_for(hold, std::chrono::milliseconds(timeout_ms),
                            [&] { return u.received.find(text) != std::string::npos; });
}

}  // namespace hwsim
