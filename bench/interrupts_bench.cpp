// Costs of pin-change interrupts on the simulated board: an attach and
// detach cycle (at least the 1 ms pause after the export), and an edge
// driven on the pin until its handler has run on the watcher thread.
#include <benchmark/benchmark.h>

#include <atomic>

#include "hw/hw.h"
#include "sim/sim.h"

namespace {

constexpr int PIN = 4;
constexpr int WAIT_MS = 10000;

std::atomic<int> calls{0};
void count() { calls.fetch_add(1, std::memory_order_release); }

void BM_AttachDetachCycle(benchmark::State& state) {
  for (auto _ : state) {
    attachInterrupt(PIN, count, BOTH);
    detachInterrupt(PIN);
  }
}
BENCHMARK(BM_AttachDetachCycle)->Unit(benchmark::kMillisecond);

void BM_EdgeToHandler(benchmark::State& state) {
  hwsim::drive_pin(PIN, LOW);
  attachInterrupt(PIN, count, BOTH);
  if (!hwsim::sysfs_wait_idle(PIN, WAIT_MS)) state.SkipWithError("no watcher");
  int level = LOW;
  for (auto _ : state) {
    int before = calls.load(std::memory_order_acquire);
    level = level == LOW ? HIGH : LOW;
    hwsim::drive_pin(PIN, level);
    while (calls.load(std::memory_order_acquire) == before) {
    }
  }
  detachInterrupt(PIN);
  hwsim::release_pin(PIN);
}
BENCHMARK(BM_EdgeToHandler)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
