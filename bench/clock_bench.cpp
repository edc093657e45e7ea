// How well delay and delayMicroseconds keep their time (median and 99th
// percentile of the overshoot for a spread of durations), and what one
// digitalWrite costs on the simulated board.
//
//   clock_bench            all figures (about 15 s)
//   clock_bench --quick    fewer samples
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "hw/hw.h"
#include "sim/sim.h"

namespace {

using Clock = std::chrono::steady_clock;

double microsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  size_t at = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[at];
}

// Error of each pause: the time it took less the time asked for, in us.
void reportPause(const char* name, long amount, double requestedUs, int samples,
                 const std::function<void(long)>& pause) {
  std::vector<double> errors;
  errors.reserve(static_cast<size_t>(samples));
  pause(amount);  // warm up
  for (int i = 0; i < samples; ++i) {
    auto start = Clock::now();
    pause(amount);
    errors.push_back(microsSince(start) - requestedUs);
  }
  std::printf("%-18s(%7ld) %7d  %+10.2f  %+10.2f  %+10.2f\n", name, amount, samples,
              percentile(errors, 0.5), percentile(errors, 0.99),
              *std::min_element(errors.begin(), errors.end()));
}

// Cost of one call, in ns, over many back-to-back calls.
double nanosPerCall(int calls, const std::function<void(int)>& call) {
  call(0);
  auto start = Clock::now();
  for (int i = 0; i < calls; ++i) call(i);
  return microsSince(start) * 1000.0 / calls;
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  double budgetUs = quick ? 100000 : 1000000;  // per row

  std::printf("pause accuracy: error = time taken - time asked, in us\n");
  std::printf("%-27s %7s  %10s  %10s  %10s\n", "call", "samples", "median", "p99", "min");
  for (long us : {1L, 5L, 20L, 50L, 100L, 101L, 200L, 500L, 1000L, 10000L, 100000L}) {
    int samples = static_cast<int>(std::clamp(budgetUs / static_cast<double>(us), 10.0, 5000.0));
    reportPause("delayMicroseconds", us, static_cast<double>(us), samples,
                [](long n) { delayMicroseconds(n); });
  }
  for (long ms : {1L, 2L, 5L, 10L, 50L, 100L}) {
    int samples = static_cast<int>(std::clamp(budgetUs / (ms * 1000.0), 10.0, 1000.0));
    reportPause("delay", ms, ms * 1000.0, samples, [](long n) { delay(n); });
  }

  const int calls = quick ? 20000 : 200000;
  constexpr int PIN = 4;
  constexpr uint32_t GPSET0_WORD = 0x1C / 4;
  pinMode(PIN, OUTPUT);
  std::printf("\ncost of one call on the simulated board, ns (%d calls)\n", calls);
  std::printf("%-52s %8.0f\n", "digitalWrite(4, HIGH/LOW) alternating",
              nanosPerCall(calls, [](int i) { digitalWrite(PIN, i & 1); }));
  std::printf("%-52s %8.0f\n", "digitalWrite(5, HIGH) (no register: the pause alone)",
              nanosPerCall(calls, [](int) { digitalWrite(5, HIGH); }));
  std::printf("%-52s %8.0f\n", "ch_peri_write_nb to output set 0 (the seam alone)",
              nanosPerCall(calls, [](int) { ch_peri_write_nb(gpio.regs + GPSET0_WORD, 1u << PIN); }));
  hwsim::trace_start();
  std::printf("%-52s %8.0f\n", "digitalWrite(4, HIGH/LOW), access trace on",
              nanosPerCall(calls, [](int i) { digitalWrite(PIN, i & 1); }));
  hwsim::trace_stop();
  return 0;
}
