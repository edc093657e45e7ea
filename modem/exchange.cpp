// The timed AT command exchanges: pause, drain, write the command, then echo
// every byte that arrives until an awaited text has come or the time limit
// has run out.
#include "modem/Tavik.h"
#include "modem/line_watch.h"

namespace {

// Receive buffers, their terminating NUL included.
constexpr size_t EXCHANGE_BUFFER = 200;
constexpr size_t EXCHANGE2_BUFFER = 100;

// The common exchange. first and second may be null (nothing awaited).
uint8_t exchange(const char* command, const char* first, const char* second,
                 uint32_t limit_ms, size_t buffer) {
  linewatch::settleAndDrain();
  Serial.println(command);
  const char* const awaited[] = {first, second};
  return static_cast<uint8_t>(linewatch::echoUntil(awaited, 2, limit_ms, buffer));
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
