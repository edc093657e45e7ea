// The clock: millis arithmetic (wraps included), delay and delayMicroseconds
// (spinning, sleeping, surviving signals, the fatal report of a failed sleep).
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <string>
#include <thread>

#include "hw/hw.h"
#include "tests/support/child.h"

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::bin_path;
using testsupport::ChildOptions;
using testsupport::ChildResult;
using testsupport::run_child;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// ---- millis --------------------------------------------------------------

TEST(Millis, ArithmeticFromStartToNow) {
  struct {
    long long s;   // seconds since start
    long long u;   // microseconds since start, may be negative
    uint32_t ms;
  } cases[] = {
      {0, 0, 0},
      {1, -500, 999},
      {2, 999999, 2999},
      {0, 999, 0},
      {0, 1000, 1},
      {0, -500, 0},                        // truncated toward zero
      {-1, 500, 0xFFFFFFFFu - 998},        // clock set back: -999 modulo 2^32
      {2147483, 647000, 2147483647u},      // the last signed 32-bit count
      {2147483, 648000, 2147483648u},      // past 2^31 - 1 it keeps counting
      {3000000, 0, 3000000000u},
      {4294967, 295999, 4294967295u},      // 2^32 - 1
      {4294967, 296000, 0u},               // 2^32 wraps to 0
      {4294968, 0, 704u},
      {10000000, 1500, 1410065409u},       // 10^10 + 1 ms, modulo 2^32
  };
  const timeval start = {1700000000, 250000};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "s " << c.s << " u " << c.u);
    // Split the offset over the two fields as gettimeofday would leave them.
    long long total = (start.tv_sec + c.s) * 1000000 + start.tv_usec + c.u;
    timeval now = {static_cast<time_t>(total / 1000000), static_cast<suseconds_t>(total % 1000000)};
    EXPECT_EQ(millisBetween(start, now), c.ms);
    // Unnormalised fields (s = 1, u = -500 as such) give the same count.
    timeval raw = {static_cast<time_t>(start.tv_sec + c.s),
                   static_cast<suseconds_t>(start.tv_usec + c.u)};
    EXPECT_EQ(millisBetween(start, raw), c.ms);
  }
}

TEST(Millis, UnsignedDifferencesStayRightAcrossTheWraps) {
  const timeval start = {1000, 0};
  // Readings 100 ms apart on either side of 2^31 and of 2^32 milliseconds.
  for (long long at_ms : {2147483600LL, 4294967250LL, 8589934550LL}) {
    SCOPED_TRACE(at_ms);
    timeval before = {static_cast<time_t>(1000 + at_ms / 1000),
                      static_cast<suseconds_t>(at_ms % 1000 * 1000)};
    long long later = at_ms + 100;
    timeval after = {static_cast<time_t>(1000 + later / 1000),
                     static_cast<suseconds_t>(later % 1000 * 1000)};
    uint32_t elapsed = millisBetween(start, after) - millisBetween(start, before);
    EXPECT_EQ(elapsed, 100u);
  }
}

TEST(Millis, CountsFromStartUpAndRecordsTheLatestCall) {
  uint32_t first = millis();
  EXPECT_EQ(first, millisBetween(start_program, end_point));
  delay(30);
  uint32_t second = millis();
  EXPECT_EQ(second, millisBetween(start_program, end_point));
  EXPECT_GE(second - first, 30u);
  EXPECT_LT(second - first, 5000u);
}

// ---- delayMicroseconds: spin or sleep --------------------------------------

// The time of day counts whole microseconds, so one spin may end up to a
// microsecond early; back to back, each spin starts where the last ended and
// n of them last at least n * us less that one microsecond.
constexpr double CLOCK_GRAIN_S = 1e-6;

// Voluntary context switches of this thread: one per sleep, none while
// spinning (being preempted on a busy machine counts as involuntary).
long voluntarySwitches() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nvcsw;
}

TEST(DelayMicroseconds, SpinsUpTo100AndSleepsAbove) {
  constexpr int CALLS = 200;
  delayMicroseconds(100);  // warm up: code paged in, clock read once

  long before = voluntarySwitches();
  auto start = Clock::now();
  for (int i = 0; i < CALLS; ++i) delayMicroseconds(100);
  double spun = secondsSince(start);
  long spinSwitches = voluntarySwitches() - before;

  before = voluntarySwitches();
  start = Clock::now();
  for (int i = 0; i < CALLS; ++i) delayMicroseconds(101);
  double slept = secondsSince(start);
  long sleepSwitches = voluntarySwitches() - before;

  EXPECT_LT(spinSwitches, CALLS / 10);
  EXPECT_GE(sleepSwitches, CALLS);
  EXPECT_GE(spun, CALLS * 100e-6 - CLOCK_GRAIN_S);
  EXPECT_GE(slept, CALLS * 101e-6);
}

TEST(DelayMicroseconds, ZeroAndNegativeReturnAtOnce) {
  constexpr int CALLS = 10000;
  long before = voluntarySwitches();
  auto start = Clock::now();
  for (int i = 0; i < CALLS; ++i) {
    delayMicroseconds(0);
    delayMicroseconds(-1);
    delayMicroseconds(-1000000);
  }
  // 30000 calls of a few clock readings each: far below one pause of 1 us
  // per call even on a loaded machine.
  EXPECT_LT(secondsSince(start), 0.5);
  EXPECT_LT(voluntarySwitches() - before, 10);
}

TEST(DelayMicroseconds, ShortSpinsLastTheirTimeBackToBack) {
  constexpr int CALLS = 50;
  for (long us : {1L, 10L, 50L, 100L}) {
    SCOPED_TRACE(us);
    auto start = Clock::now();
    for (int i = 0; i < CALLS; ++i) delayMicroseconds(us);
    EXPECT_GE(secondsSince(start), CALLS * us * 1e-6 - CLOCK_GRAIN_S);
  }
}

TEST(DelayMicroseconds, OneSecondOrMoreSleepsTheWholeTime) {
  ChildOptions options;
  options.timeout_s = 30;
  ChildResult r = run_child(bin_path("board_probe"), {"board_probe", "delay-1s"}, options);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  size_t at = r.out.find("slept-us ");
  ASSERT_NE(at, std::string::npos) << r.out;
  long long slept = std::stoll(r.out.substr(at + 9));
  EXPECT_GE(slept, 1000000);
}

TEST(DelayMicroseconds, FailedSleepReportsAndExits) {
  ChildResult r = run_child(bin_path("sleep_fault"), {"sleep_fault"});
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 1);
  // 100 us spins and never meets the failing sleep; 101 us does.
  EXPECT_EQ(r.out, "spun 100\n");
  EXPECT_EQ(r.err, "Nano sleep system call failed \n");
}

// ---- pauses interrupted by signals -----------------------------------------

std::atomic<int> interruptions{0};
void countInterruption(int) { interruptions.fetch_add(1); }

// Sends SIGUSR1 to the calling thread every 20 ms while it lives; the
// handler is installed without SA_RESTART, so each signal breaks a sleep.
class Interrupter {
 public:
  Interrupter() : target_(pthread_self()) {
    struct sigaction action {};
    action.sa_handler = countInterruption;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, &previous_);
    interruptions = 0;
    thread_ = std::thread([this] {
      while (!stop_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!stop_) pthread_kill(target_, SIGUSR1);
      }
    });
  }
  ~Interrupter() {
    stop_ = true;
    thread_.join();
    sigaction(SIGUSR1, &previous_, nullptr);
  }

 private:
  pthread_t target_;
  struct sigaction previous_ {};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(Pauses, SignalsDoNotCutThemShort) {
  struct {
    const char* name;
    void (*pause)();
    double seconds;
  } cases[] = {
      {"delayMicroseconds(200000)", [] { delayMicroseconds(200000); }, 0.2},
      {"delayMicroseconds(1200000)", [] { delayMicroseconds(1200000); }, 1.2},
      {"delay(200)", [] { delay(200); }, 0.2},
  };
  // A loaded machine may hold the interrupter back for a whole pause: such
  // a pause proves nothing and is tried again, a few times at most.
  constexpr int MOST_TRIES = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Interrupter interrupter;
    int cut = 0;
    for (int tries = 0; tries < MOST_TRIES && cut == 0; ++tries) {
      int before = interruptions.load();
      auto start = Clock::now();
      c.pause();
      double took = secondsSince(start);
      cut = interruptions.load() - before;
      EXPECT_GE(took, c.seconds) << "after " << cut << " interruptions";
    }
    EXPECT_GT(cut, 0) << "no signal came during " << MOST_TRIES << " pauses";
  }
}

// ---- delay -----------------------------------------------------------------

TEST(Delay, SleepsItsMilliseconds) {
  for (long ms : {1L, 20L, 100L}) {
    SCOPED_TRACE(ms);
    auto start = Clock::now();
    delay(ms);
    EXPECT_GE(secondsSince(start), ms * 1e-3);
  }
}

TEST(Delay, ZeroAndNegativeReturnAtOnce) {
  auto start = Clock::now();
  for (int i = 0; i < 1000; ++i) {
    delay(0);
    delay(-1);
    delay(-3000000);
  }
  EXPECT_LT(secondsSince(start), 0.5);
}

TEST(Delay, LongDelayDoesNotWrapInMicroseconds) {
  // 4294968 ms is 4294968000 us, which 32 bits would wrap to 704000 us; the
  // largest long times 1000 overflows even 64 bits. A delay that returned
  // within the watch has overflowed.
  for (const std::string& ms : {std::string("4294968"), std::to_string(LONG_MAX)}) {
    SCOPED_TRACE(ms);
    ChildOptions options;
    options.timeout_s = 30;
    ChildResult r =
        run_child(bin_path("board_probe"), {"board_probe", "delay", ms, "1500"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("still-sleeping\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("woke"), std::string::npos) << r.out;
  }
}

}  // namespace
