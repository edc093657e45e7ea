// millis(), delay() and delayMicroseconds().
#include "hw/clock.h"

#include <sys/time.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "hw/board.h"
#include "hw/platform.h"

namespace {

constexpr long MICROS_PER_SECOND = 1000000;
constexpr long NANOS_PER_MICRO = 1000;
constexpr long MILLIS_PER_SECOND = 1000;
constexpr long MICROS_PER_MILLI = 1000;
// Pauses up to this long spin on the time of day instead of sleeping.
constexpr long SPIN_LIMIT_US = 100;

// Sleeps the whole time, resuming after interruptions. False when the sleep
// call fails for another reason.
bool sleepFor(time_t seconds, long us) {
  timespec left{seconds, us * NANOS_PER_MICRO};
  while (board_sleep(&left, &left) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

uint32_t millisBetween(const struct timeval& start, const struct timeval& now) {
  // Whole microseconds in 64 bits, truncated toward zero to milliseconds and
  // kept modulo 2^32.
  long long s = static_cast<long long>(now.tv_sec) - start.tv_sec;
  long long u = static_cast<long long>(now.tv_usec) - start.tv_usec;
  long long ms = (s * MICROS_PER_SECOND + u) / MICROS_PER_MILLI;
  return static_cast<uint32_t>(static_cast<unsigned long long>(ms));
}

uint32_t millis() {
  board_time_of_day(&end_point);
  return millisBetween(start_program, end_point);
}

void delay(long ms) {
  if (ms <= 0) return;
  // Split before scaling: ms * 1000 overflows even 64 bits for the longest
  // delays.
  sleepFor(static_cast<time_t>(ms / MILLIS_PER_SECOND), ms % MILLIS_PER_SECOND * MICROS_PER_MILLI);
}

void delayMicroseconds(long us) {
  if (us > SPIN_LIMIT_US) {
    if (!sleepFor(static_cast<time_t>(us / MICROS_PER_SECOND), us % MICROS_PER_SECOND)) {
      fprintf(stderr, "Nano sleep system call failed \n");
      exit(1);
    }
    return;
  }
  timeval now{};
  board_time_of_day(&now);
  if (us <= 0) return;
  timeval target = now;
  target.tv_sec += us / MICROS_PER_SECOND;
  target.tv_usec += us % MICROS_PER_SECOND;
  if (target.tv_usec >= MICROS_PER_SECOND) {
    target.tv_sec += 1;
    target.tv_usec -= MICROS_PER_SECOND;
  }
  board_spin_until(target, now);
}
