// The timed AT command exchanges: pause, drain, write the command, then echo
// every byte that arrives until an awaited text has come or the time limit
// has run out.
#include <cstdio>

#include "modem/Tavik.h"
#include "modem/receive_window.h"

namespace {

// Receive buffers, their terminating NUL included.
constexpr size_t EXCHANGE_BUFFER = 200;
constexpr size_t EXCHANGE2_BUFFER = 100;

// Lets the module finish what it is sending before the drain.
constexpr long SETTLE_MS = 100;

void drain() {
  while (Serial.available() > 0) Serial.read();
}

// The common exchange. first and second may be null (nothing awaited).
uint8_t exchange(const char* command, const char* first, const char* second,
                 uint32_t limit_ms, size_t buffer) {
  ReceiveWindow window(buffer);
  uint8_t match = 0;

  delay(SETTLE_MS);
  drain();
  Serial.println(command);
  const uint32_t start = millis();

  do {
    if (Serial.available() != 0) {
      const unsigned char byte = static_cast<unsigned char>(Serial.read());
      window.append(byte);
      putchar(byte);
      if (first && window.endsWith(first)) {
        match = 1;
      } else if (second && window.endsWith(second)) {
        match = 2;
      }
      if (match != 0) putchar('\n');
    }
  } while (match == 0 && millis() - start < limit_ms);

  // Whoever reads the console through a pipe sees each answer when it ends.
  fflush(stdout);
  return match;
}

}  // namespace

uint8_t Tavik::sendATcommand(const char* command, uint32_t limit_ms) {
  return exchange(command, nullptr, nullptr, limit_ms, EXCHANGE_BUFFER);
}

uint8_t Tavik::sendATcommand(const char* command, const char* awaited, uint32_t limit_ms) {
  return exchange(command, awaited, nullptr, limit_ms, EXCHANGE_BUFFER);
}

uint8_t Tavik::sendATcommand2(const char* command, const char* first, const char* second,
                              uint32_t limit_ms) {
  return exchange(command, first, second, limit_ms, EXCHANGE2_BUFFER);
}
