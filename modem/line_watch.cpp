#include "modem/line_watch.h"

#include <signal.h>

#include <cstdio>

#include "hw/hw.h"
#include "modem/receive_window.h"

namespace linewatch {
namespace {

constexpr long SETTLE_MS = 100;

// The quiet line's pass: sleeps until a byte comes or millis() reads until.
// With a stop flag, signals are held back from the look at the flag to the
// sleep, which lets them in again: one that comes in between still wakes
// the sleep at once, instead of being seen only at the limit.
void waitQuiet(uint32_t until, const volatile sig_atomic_t* stop) {
  if (!stop) {
    Serial.waitForInput(until);
    return;
  }
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &previous);
  if (!*stop) Serial.waitForInput(until, &previous);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace

void settleAndDrain() {
  delay(SETTLE_MS);
  while (Serial.available() > 0) Serial.read();
}

size_t echoUntil(const char* const* texts, size_t count, uint32_t limit_ms, size_t window) {
  ReceiveWindow received(window);
  return echoUntil(texts, count, limit_ms, received);
}

size_t echoUntil(const char* const* texts, size_t count, uint32_t limit_ms,
                 ReceiveWindow& received, const volatile sig_atomic_t* stop) {
  size_t match = 0;
  bool unshown = false;
  const uint32_t start = millis();
  do {
    if (Serial.available() == 0) {
      // The line has gone quiet: what came so far goes out now, as a
      // terminal program shows it, rather than at the next line end.
      if (unshown) fflush(stdout);
      unshown = false;
      waitQuiet(start + limit_ms, stop);
    } else {
      const unsigned char byte = static_cast<unsigned char>(Serial.read());
      received.append(byte);
      putchar(byte);
      unshown = true;
      for (size_t i = 0; i < count && match == 0; ++i) {
        if (texts[i] && received.endsWith(texts[i])) match = i + 1;
      }
      if (match != 0) putchar('\n');
    }
  } while (match == 0 && millis() - start < limit_ms && !(stop && *stop));
  // Whoever reads the console through a pipe sees each answer when it ends.
  fflush(stdout);
  return match;
}

}  // namespace linewatch
