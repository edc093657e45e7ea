// Costs of the serial port's numeric printing (one write per call), of one
// pass of a timed read (one byte-count request and one clock read), and of
// the parsers' accumulation without the port.
#include <benchmark/benchmark.h>

#include <climits>
#include <cstring>

#include "hw/hw.h"
#include "hw/serial_parse.h"
#include "sim/sim.h"

namespace {

// What the far end has collected is dropped this often, so that it does not
// grow for the whole run.
constexpr int CLEAR_EVERY = 4096;

void openTestLine() {
  static bool open = false;
  if (open) return;
  hwsim::uart_attach_test_end();
  Serial.begin(115200);
  open = true;
}

void BM_PrintlnInt(benchmark::State& state) {
  openTestLine();
  Representation form = static_cast<Representation>(state.range(0));
  int calls = 0;
  for (auto _ : state) {
    Serial.println(INT_MIN, form);
    if (++calls % CLEAR_EVERY == 0) hwsim::uart_clear_received();
  }
  state.SetLabel(form == BIN ? "BIN" : form == OCT ? "OCT" : form == DEC ? "DEC" : "HEX");
}
BENCHMARK(BM_PrintlnInt)->Arg(BIN)->Arg(OCT)->Arg(DEC)->Arg(HEX);

void BM_PrintlnFloat(benchmark::State& state) {
  openTestLine();
  int calls = 0;
  for (auto _ : state) {
    Serial.println(-3.14159f, static_cast<int>(state.range(0)));
    if (++calls % CLEAR_EVERY == 0) hwsim::uart_clear_received();
  }
}
BENCHMARK(BM_PrintlnFloat)->Arg(2)->Arg(6);

// With a limit below zero a timed read makes exactly one pass.
void BM_TimedReadPass(benchmark::State& state) {
  openTestLine();
  Serial.setTimeout(-1);
  char dest[1];
  for (auto _ : state) benchmark::DoNotOptimize(Serial.readBytes(dest, 1));
  Serial.setTimeout(1000);
}
BENCHMARK(BM_TimedReadPass);

void BM_AccumulateDecimal(benchmark::State& state) {
  const char text[] = "-21474.83648 ";
  for (auto _ : state) {
    serialparse::DecimalNumber number(true);
    const char* next = text;
    do {
      number.add(static_cast<unsigned char>(*next++));
    } while (number.continues(static_cast<unsigned char>(*next)));
    benchmark::DoNotOptimize(number.floatValue());
  }
}
BENCHMARK(BM_AccumulateDecimal);

}  // namespace

BENCHMARK_MAIN();
