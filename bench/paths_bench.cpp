// The two ways down side by side on the simulated board: digitalWrite, an
// I2C byte written to the memory at 0x50, and an SPI byte through the
// loopback on CE0, each timed on the register path and on the kernel path,
// and the kernel path's time as a multiple of the register path's. The way
// down is chosen at start-up, so each is timed in a child of its own
// (PIGSM_HW), on the wall clock.
//
//   paths_bench [ROUNDS]     (default 20000 of each operation)
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "hw/hw.h"
#include "sim/sim.h"

namespace {

constexpr int DEFAULT_ROUNDS = 20000;
constexpr int PIN = 17;
constexpr unsigned char MEMORY_ADDRESS = 0x50;
// The fastest rates, so that the figures show the path's own cost more than
// the bus's: BSC1 at about 8 MHz, SPI0 at 125 MHz.
constexpr uint32_t FAST_I2C_DIVIDER = 30;
constexpr unsigned short FAST_SPI_DIVIDER = 2;
constexpr unsigned RECORD_CLEAR_EVERY = 1024;
const char* const CHILD_VARIABLE = "PATHS_BENCH_CHILD";

double nsPerCall(int rounds, const std::function<void(int)>& call) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) call(i);
  const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
  return took.count() / rounds;
}

// In a child: the three figures of this process's way down, on one line.
int measure(int rounds) {
  pinMode(PIN, OUTPUT);
  const double write = nsPerCall(rounds, [](int i) { digitalWrite(PIN, i & 1); });
  hwsim::i2c_set_divider(FAST_I2C_DIVIDER);
  Wire.begin();
  Wire.beginTransmission(MEMORY_ADDRESS);
  const double i2c = nsPerCall(rounds / 10, [](int i) {
    const char bytes[2] = {0, static_cast<char>(i)};
    Wire.write(bytes, 2);
  });
  SPI.begin();
  SPI.setClockDivider(FAST_SPI_DIVIDER);
  const double spi = nsPerCall(rounds, [](int i) {
    SPI.transfer(static_cast<unsigned char>(i));
    if (i % RECORD_CLEAR_EVERY == 0) hwsim::spi_clear_received();
  });
  printf("%.0f %.0f %.0f\n", write, i2c, spi);
  return 0;
}

bool runChild(const char* path, int rounds, double figures[3]) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return false;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFds[1], STDOUT_FILENO);
    close(pipeFds[0]);
    close(pipeFds[1]);
    setenv("PIGSM_HW", path, 1);
    setenv(CHILD_VARIABLE, "1", 1);
    const std::string count = std::to_string(rounds);
    execl("/proc/self/exe", "paths_bench", count.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipeFds[1]);
  char line[128] = {0};
  ssize_t n = read(pipeFds[0], line, sizeof line - 1);
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return n > 0 && sscanf(line, "%lf %lf %lf", &figures[0], &figures[1], &figures[2]) == 3;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? atoi(argv[1]) : DEFAULT_ROUNDS;
  if (getenv(CHILD_VARIABLE)) return measure(rounds);
  double registers[3], kernel[3];
  if (!runChild("registers", rounds, registers) || !runChild("kernel", rounds, kernel)) {
    fprintf(stderr, "paths_bench: a child gave no figures\n");
    return 1;
  }
  const char* names[] = {"digitalWrite", "I2C byte (write of 2)", "SPI byte"};
  printf("%-24s %14s %14s %8s\n", "operation", "registers ns", "kernel ns", "ratio");
  for (int i = 0; i < 3; ++i) {
    printf("%-24s %14.0f %14.0f %8.2f\n", names[i], registers[i], kernel[i], kernel[i] / registers[i]);
  }
  return 0;
}
