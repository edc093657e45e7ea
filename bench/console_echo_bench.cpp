// The echo of the console's exchange, measured on the simulated board's pty:
//   - the delay from a byte written by the module's side to its echo on
//     standard output (median and p99), with standard output line-buffered
//     as on a terminal and each byte a newline, and unbuffered;
//   - the highest rate of module bytes that one exchange echoes without
//     loss: a burst far beyond the line rate, every byte checked, as a ratio
//     to the line rate of 115200 baud (11,520 bytes/s).
// A plain timed program: prints its figures and exits 0 when no byte was
// lost.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hw/hw.h"
#include "modem/Tavik.h"
#include "sim/sim.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double LINE_RATE_BYTES_PER_S = 11520.0;
constexpr unsigned LINE_PACE_US = 87;
constexpr char END_MARK[] = "#END#";

// Standard output goes into a pipe; a thread reads it and stamps each byte.
struct EchoReader {
  int read_end = -1;
  std::mutex lock;
  std::vector<Clock::time_point> stamps;
  std::string bytes;

  void start() {
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    fflush(stdout);
    dup2(fds[1], 1);
    close(fds[1]);
    read_end = fds[0];
    std::thread([this] {
      char buf[65536];
      for (;;) {
        ssize_t n = ::read(read_end, buf, sizeof buf);
        if (n <= 0) return;
        Clock::time_point now = Clock::now();
        std::lock_guard<std::mutex> hold(lock);
        bytes.append(buf, static_cast<size_t>(n));
        stamps.insert(stamps.end(), static_cast<size_t>(n), now);
      }
    }).detach();
  }
  void reset() {
    std::lock_guard<std::mutex> hold(lock);
    stamps.clear();
    bytes.clear();
  }
};

EchoReader echo;
int report_fd = -1;  // the real standard output

void report(const char* format, double a = 0, double b = 0, double c = 0) {
  char line[256];
  int n = snprintf(line, sizeof line, format, a, b, c);
  if (n > 0 && ::write(report_fd, line, static_cast<size_t>(n)) < 0) std::abort();
}

void waitForCommand(const std::string& command) {
  if (!hwsim::uart_wait_for(command + "\r\n", 5000)) std::abort();
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  size_t at = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[at];
}

// One newline at a time, far enough apart that each is echoed alone.
void measureDelay(const char* label, int buffering) {
  setvbuf(stdout, nullptr, buffering, BUFSIZ);
  constexpr int SAMPLES = 1000;
  std::vector<Clock::time_point> sent(SAMPLES);
  echo.reset();
  hwsim::uart_clear_received();
  std::thread module([&] {
    waitForCommand("AT+DELAY");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (int i = 0; i < SAMPLES; ++i) {
      sent[i] = Clock::now();
      hwsim::uart_send("\n");
      std::this_thread::sleep_for(std::chrono::microseconds(1500));
    }
  });
  TavikC.sendATcommand("AT+DELAY", 4000);
  module.join();
  usleep(50000);
  std::vector<double> delays;
  {
    std::lock_guard<std::mutex> hold(echo.lock);
    if (echo.bytes.size() != SAMPLES) {
      report("delay: %.0f of %.0f bytes echoed\n", static_cast<double>(echo.bytes.size()), SAMPLES);
      std::exit(1);
    }
    for (int i = 0; i < SAMPLES; ++i) {
      delays.push_back(std::chrono::duration<double, std::micro>(echo.stamps[i] - sent[i]).count());
    }
  }
  report(label, percentile(delays, 0.5), percentile(delays, 0.99));
}

// A burst of distinct bytes, all of which must come out in order.
bool measureRate(const char* label, int buffering, size_t count, unsigned pace_us) {
  setvbuf(stdout, nullptr, buffering, BUFSIZ);
  std::string burst(count, '\0');
  for (size_t i = 0; i < count; ++i) burst[i] = static_cast<char>('a' + i % 26);
  for (size_t i = 63; i < count; i += 64) burst[i] = '\n';  // answer-sized lines
  // The exchange awaits the end of the burst: the search runs on every byte.
  burst += END_MARK;
  echo.reset();
  hwsim::uart_clear_received();
  Clock::time_point first_sent;
  std::thread module([&] {
    waitForCommand("AT+RATE");
    first_sent = Clock::now();
    hwsim::uart_send(burst, pace_us);
  });
  TavikC.sendATcommand("AT+RATE", END_MARK, 20000);
  module.join();
  usleep(50000);
  std::lock_guard<std::mutex> hold(echo.lock);
  bool whole = echo.bytes == burst + "\n";
  double seconds = whole ? std::chrono::duration<double>(echo.stamps.back() - first_sent).count() : 0;
  double rate = whole ? static_cast<double>(count) / seconds : 0;
  report(label, rate, rate / LINE_RATE_BYTES_PER_S, whole ? 1 : 0);
  return whole;
}

}  // namespace

int main() {
  report_fd = dup(1);
  hwsim::uart_attach_test_end();
  Serial.begin(115200);
  echo.start();

  measureDelay("warm-up: median %.1f us, p99 %.1f us\n", _IOLBF);
  measureDelay("echo delay, stdout line-buffered: median %.1f us, p99 %.1f us\n", _IOLBF);
  measureDelay("echo delay, stdout unbuffered:    median %.1f us, p99 %.1f us\n", _IONBF);

  bool whole = true;
  whole &= measureRate("line rate, unbuffered:  %.0f bytes/s = %.2f x line rate (no loss: %.0f)\n",
                       _IONBF, 20000, LINE_PACE_US);
  whole &= measureRate("burst, line-buffered:   %.0f bytes/s = %.1f x line rate (no loss: %.0f)\n",
                       _IOLBF, 500000, 0);
  whole &= measureRate("burst, unbuffered:      %.0f bytes/s = %.1f x line rate (no loss: %.0f)\n",
                       _IONBF, 500000, 0);
  return whole ? 0 : 1;
}
