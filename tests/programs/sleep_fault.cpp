// Calls delayMicroseconds(101) with the system's nanosecond sleep made to fail
// on this thread, to show the clock's fatal report. The program's own
// nanosleep stands in front of the C library's; other threads (the simulated
// board's) still sleep for real.
#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <cstdio>

#include "hw/hw.h"

namespace {

pthread_t failingThread;
bool failing = false;

}  // namespace

// Defined with <time.h>'s declaration in view, so that it takes the C
// library's name for the call whatever the width of time_t.
extern "C" int nanosleep(const struct timespec* request, struct timespec* remaining) {
  if (failing && pthread_equal(pthread_self(), failingThread)) {
    errno = EINVAL;
    return -1;
  }
  int error = clock_nanosleep(CLOCK_REALTIME, 0, request, remaining);
  if (error != 0) {
    errno = error;
    return -1;
  }
  return 0;
}

int main() {
  // Pauses that spin never reach the sleep call.
  failingThread = pthread_self();
  failing = true;
  delayMicroseconds(100);
  printf("spun 100\n");
  fflush(stdout);
  delayMicroseconds(101);
  printf("returned\n");
  return 0;
}
