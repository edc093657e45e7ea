// The I2C master on the simulated BSC1 controller: register accesses and
// wall time per byte for writes and reads of 1, 16 and 1000 bytes, and the
// time of one analogRead. At the reset divider (1500, 6 us a bit) the bus
// sets the pace; at a divider of 20 (80 ns a bit) the cost of the polling
// and of the simulated board shows.
#include <benchmark/benchmark.h>

#include <vector>

#include "hw/hw.h"
#include "sim/sim.h"

namespace {

constexpr int MEMORY = hwsim::I2C_MEMORY_ADDRESS;

enum class Op { Write, Read };

uint8_t transfer(Op op, std::vector<char>& buf) {
  if (op == Op::Write) return Wire.write(buf.data(), static_cast<unsigned>(buf.size()));
  Wire.requestFrom(MEMORY, static_cast<int>(buf.size()));
  return Wire.read(buf.data());
}

void run(benchmark::State& state, Op op) {
  auto len = static_cast<size_t>(state.range(0));
  auto divider = static_cast<uint32_t>(state.range(1));
  hwsim::reset();
  hwsim::i2c_set_divider(divider);
  Wire.begin();
  Wire.beginTransmission(MEMORY);
  std::vector<char> buf(len, 0x5A);

  // One traced transfer for the count of register accesses.
  hwsim::trace_start();
  uint8_t reason = transfer(op, buf);
  size_t accesses = hwsim::trace_stop().size();
  if (reason != I2C_OK) state.SkipWithError("transfer failed");

  for (auto _ : state) benchmark::DoNotOptimize(transfer(op, buf));

  double bytes = static_cast<double>(len);
  state.counters["accesses/byte"] = static_cast<double>(accesses) / bytes;
  state.counters["time/byte"] =
      benchmark::Counter(bytes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(len));
}

void BM_Write(benchmark::State& state) { run(state, Op::Write); }
void BM_Read(benchmark::State& state) { run(state, Op::Read); }

void BM_AnalogRead(benchmark::State& state) {
  hwsim::reset();
  hwsim::i2c_set_divider(static_cast<uint32_t>(state.range(0)));
  hwsim::adc_set(0, 2048);
  hwsim::trace_start();
  int reading = analogRead(0);
  size_t accesses = hwsim::trace_stop().size();
  if (reading != 511) state.SkipWithError("wrong reading");
  for (auto _ : state) benchmark::DoNotOptimize(analogRead(0));
  state.counters["accesses"] = static_cast<double>(accesses);
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int divider : {1500, 20}) {
    for (int len : {1, 16, 1000}) b->Args({len, divider});
  }
  b->ArgNames({"bytes", "div"})->UseRealTime()->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK(BM_Write)->Apply(sizes);
BENCHMARK(BM_Read)->Apply(sizes);
BENCHMARK(BM_AnalogRead)->Arg(1500)->Arg(2500)->Arg(20)->ArgName("div")->UseRealTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
