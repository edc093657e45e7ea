// The cost of the waveform file: digitalWrite and an I2C byte with and
// without a recording (vcd_start to a file in /tmp), and the bytes of file
// each makes. digitalWrite includes its own pause of about a microsecond; the
// I2C byte is written at a divider of 20 (80 ns a bit), where the bus is
// fast and the board's own cost shows.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "hw/hw.h"
#include "sim/sim.h"

namespace {

constexpr int PIN = 17;
constexpr uint32_t FAST_DIVIDER = 20;
constexpr size_t I2C_BYTES = 16;

std::string wave_path() { return "/tmp/vcd_bench-" + std::to_string(getpid()) + ".vcd"; }

long file_size(const std::string& path) {
  struct stat s {};
  return stat(path.c_str(), &s) == 0 ? static_cast<long>(s.st_size) : 0;
}

// Records into a file while recording is true; the file's size per
// iteration in the counters.
class Recording {
 public:
  Recording(benchmark::State& state, bool on) : state_(state), on_(on) {
    if (on_ && !hwsim::vcd_start(wave_path())) state.SkipWithError("cannot make the file");
  }
  ~Recording() {
    if (!on_) return;
    hwsim::vcd_stop();
    double size = static_cast<double>(file_size(wave_path()));
    state_.counters["file bytes/op"] = benchmark::Counter(size, benchmark::Counter::kAvgIterations);
    std::remove(wave_path().c_str());
  }

 private:
  benchmark::State& state_;
  bool on_;
};

void BM_DigitalWrite(benchmark::State& state) {
  hwsim::reset();
  pinMode(PIN, OUTPUT);
  Recording recording(state, state.range(0) != 0);
  int level = 0;
  for (auto _ : state) {
    level ^= 1;
    digitalWrite(PIN, level);
  }
}

void BM_I2cByte(benchmark::State& state) {
  hwsim::reset();
  hwsim::i2c_set_divider(FAST_DIVIDER);
  Wire.begin();
  Wire.beginTransmission(hwsim::I2C_MEMORY_ADDRESS);
  std::vector<char> buf(I2C_BYTES, 0x5A);
  Recording recording(state, state.range(0) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(Wire.write(buf.data(), I2C_BYTES));
  state.counters["time/byte"] = benchmark::Counter(
      I2C_BYTES, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_DigitalWrite)->Arg(0)->Arg(1)->ArgName("vcd")->UseRealTime();
BENCHMARK(BM_I2cByte)->Arg(0)->Arg(1)->ArgName("vcd")->UseRealTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
