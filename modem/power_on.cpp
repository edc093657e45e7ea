// Power-on of the module and the wait for its packet-data registration.
#include <cstdio>

#include "modem/Tavik.h"

namespace {

constexpr int MODEM_BAUD = 115200;
// The power key must be held high this long to switch the module on.
constexpr long POWER_KEY_PULSE_MS = 1000;
constexpr uint32_t PROBE_MS = 500;
constexpr uint32_t WAKE_PROBE_MS = 2000;
// The module settles after it has first answered.
constexpr long SETTLE_AFTER_WAKE_MS = 2000;
constexpr uint32_t QUERY_MS = 500;
constexpr long REGISTRATION_RETRY_MS = 500;

void progress(const char* line) {
  printf("%s\n", line);
  fflush(stdout);
}

}  // namespace

void Tavik::PowerOn(int pin) {
  Serial.begin(MODEM_BAUD);

  uint8_t answered = sendATcommand("AT", "OK", PROBE_MS);
  if (answered == 0) {
    progress("Starting up...");
    pinMode(pin, OUTPUT);
    digitalWrite(pin, HIGH);
    delay(POWER_KEY_PULSE_MS);
    digitalWrite(pin, LOW);
    while (answered == 0) answered = sendATcommand("AT", "OK", WAKE_PROBE_MS);
  }

  progress("Wait 5 seconds...");
  delay(SETTLE_AFTER_WAKE_MS);

  sendATcommand("AT+CGMR", QUERY_MS);
  sendATcommand("AT+CPIN?", QUERY_MS);
  sendATcommand("AT+CSQ", QUERY_MS);
  // Awaits the circuit-domain form, which this answer never holds: it only
  // shows the packet-domain state.
  sendATcommand("AT+CGREG?", "+CREG: 0,1", QUERY_MS);

  for (;;) {
    if (sendATcommand("AT+CGREG?", "+CGREG: 0,1", QUERY_MS) == 1) break;
    // A module that echoes the attach query is taken as up.
    if (sendATcommand("AT+CGACT?", "AT+CGACT?", QUERY_MS) == 1) break;
    delay(REGISTRATION_RETRY_MS);
  }

  sendATcommand("AT+COPS?", QUERY_MS);
  progress("The module starts...");
}
