// Waiting for input on the serial port: a loop that watches the line until a
// byte comes or its time runs out sleeps in the kernel on the port's
// descriptor while the line is quiet, instead of asking again at once. The
// power and the core are the user's; the loop's own checks stay as they are.
#include <poll.h>
#include <time.h>

#include <cstdint>

#include "hw/board.h"
#include "hw/platform.h"
#include "hw/serial.h"

namespace {

constexpr int64_t NANOS_PER_SECOND = 1000000000;
constexpr int64_t NANOS_PER_MICRO = 1000;
constexpr int64_t NANOS_PER_MILLI = 1000000;

// Nanoseconds from now until millis() reads untilMillis; 0 when it has
// already (a reading past it by less than half the counter's range). Read in
// nanoseconds, so that the wait ends at the very moment and not up to a
// microsecond after it.
int64_t nanosUntil(uint32_t untilMillis) {
  timespec now{};
  board_clock(CLOCK_REALTIME, &now);
  const int64_t sinceStart = (static_cast<int64_t>(now.tv_sec) - start_program.tv_sec) * NANOS_PER_SECOND +
                             static_cast<int64_t>(now.tv_nsec) - start_program.tv_usec * NANOS_PER_MICRO;
  // As millis() counts: truncated to milliseconds, modulo 2^32.
  const int64_t wholeMillis = sinceStart / NANOS_PER_MILLI;
  const uint32_t nowMillis = static_cast<uint32_t>(static_cast<uint64_t>(wholeMillis));
  const int32_t leftMillis = static_cast<int32_t>(untilMillis - nowMillis);
  if (leftMillis <= 0) return 0;
  return leftMillis * NANOS_PER_MILLI - sinceStart % NANOS_PER_MILLI;
}

timespec asTimespec(int64_t nanos) {
  return timespec{static_cast<time_t>(nanos / NANOS_PER_SECOND), static_cast<long>(nanos % NANOS_PER_SECOND)};
}

}  // namespace

bool SerialPi::waitForInput(uint32_t untilMillis, const sigset_t* during) {
  if (peekedByte >= 0) return true;
  const int64_t nanos = nanosUntil(untilMillis);
  if (nanos <= 0) return false;
  const timespec left = asTimespec(nanos);
  // Without a device nothing arrives: the wait is the time left.
  pollfd entry = {portFd, POLLIN, 0};
  const int ready = board_wait_input(&entry, &left, during);
  if (ready > 0 && !(entry.revents & POLLIN)) {
    // A line that has hung up (a pty whose far end has gone) or failed says
    // so at once, every time it is asked; nothing comes on it before the
    // time is up, so that time is slept out rather than asked away.
    pollfd none = {-1, POLLIN, 0};
    board_wait_input(&none, &left, during);
    return false;
  }
  return ready > 0;
}
