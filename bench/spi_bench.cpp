// SPI exchanges on the simulated SPI0 controller, with the loopback on line 0.
// Divider 2 (125 MHz, 64 ns a byte) shows what the polling itself costs;
// divider 256 (about 1 MHz, 8 us a byte) makes every answer wait for one
// 10 us pause.
#include <benchmark/benchmark.h>

#include <vector>

#include "hw/hw.h"
#include "sim/sim.h"

namespace {

constexpr unsigned short FASTEST_DIVIDER = 2;
constexpr unsigned short ONE_MHZ_DIVIDER = 256;
// The loopback records every byte; emptying the record now and then keeps
// its growth out of the figures.
constexpr unsigned RECORD_CLEAR_EVERY = 1024;

void startBus(unsigned short divider) {
  hwsim::reset();
  SPI.begin();
  SPI.setClockDivider(divider);
}

void BM_Transfer(benchmark::State& state) {
  startBus(static_cast<unsigned short>(state.range(0)));
  unsigned value = 0;
  for (auto _ : state) {
    unsigned char got = SPI.transfer(static_cast<unsigned char>(value));
    benchmark::DoNotOptimize(got);
    if (++value % RECORD_CLEAR_EVERY == 0) hwsim::spi_clear_received();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_Transfernb(benchmark::State& state) {
  unsigned len = static_cast<unsigned>(state.range(0));
  startBus(static_cast<unsigned short>(state.range(1)));
  std::vector<char> tx(len), rx(len);
  for (unsigned i = 0; i < len; ++i) tx[i] = static_cast<char>(i);
  for (auto _ : state) {
    SPI.transfernb(tx.data(), rx.data(), len);
    benchmark::DoNotOptimize(rx.data());
    hwsim::spi_clear_received();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * len);
}

}  // namespace

BENCHMARK(BM_Transfer)->Arg(FASTEST_DIVIDER)->Arg(ONE_MHZ_DIVIDER)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Transfernb)
    ->ArgsProduct({{1, 100, 4096}, {FASTEST_DIVIDER, ONE_MHZ_DIVIDER}})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
