// Power-on of the module and the wait for its packet-data registration.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "modem/Tavik.h"
#include "modem/line_watch.h"
#include "modem/receive_window.h"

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
// The receive buffer of an exchange, its NUL included.
constexpr size_t QUERY_BUFFER = 200;

// Packet-domain registration states of the +CGREG answer.
constexpr int STATE_NONE = -1;  // no answer read yet
constexpr int STATE_NOT_SEARCHING = 0;
constexpr int STATE_HOME = 1;
constexpr int STATE_SEARCHING = 2;
constexpr int STATE_DENIED = 3;
constexpr int STATE_UNKNOWN = 4;
constexpr int STATE_ROAMING = 5;

constexpr char ANSWER_PREFIX[] = "+CGREG: ";

// The answer's report mode comes first and any location after the state,
// so registration is the state 1 or 5 after any mode. The match ends at the
// state, as the first of these ends where the answer of a module in the
// usual mode 0 has its state.
const char* const REGISTERED[] = {
    "+CGREG: 0,1", "+CGREG: 0,5", "+CGREG: 1,1", "+CGREG: 1,5", "+CGREG: 2,1",
    "+CGREG: 2,5", "+CGREG: 3,1", "+CGREG: 3,5", "+CGREG: 4,1", "+CGREG: 4,5",
};
constexpr size_t REGISTERED_COUNT = sizeof REGISTERED / sizeof REGISTERED[0];

void progress(const char* line) {
  printf("%s\n", line);
  fflush(stdout);
}

const char* stateName(int state) {
  switch (state) {
    case STATE_NOT_SEARCHING:
      return "not searching";
    case STATE_HOME:
      return "registered";
    case STATE_SEARCHING:
      return "searching";
    case STATE_DENIED:
      return "denied";
    case STATE_ROAMING:
      return "roaming";
    case STATE_UNKNOWN:
    default:
      return "unknown";
  }
}

// The state in the last +CGREG line of text: the second number of the
// query's answer ("+CGREG: 0,2"), or the only one of an unsolicited report
// ("+CGREG: 2"). STATE_NONE when there is none.
int lastState(const char* text) {
  const char* line = nullptr;
  for (const char* at = strstr(text, ANSWER_PREFIX); at; at = strstr(at + 1, ANSWER_PREFIX)) line = at;
  if (!line) return STATE_NONE;
  const char* p = line + strlen(ANSWER_PREFIX);
  if (*p < '0' || *p > '9') return STATE_UNKNOWN;
  char* end = nullptr;
  long first = strtol(p, &end, 10);
  if (end[0] == ',' && end[1] >= '0' && end[1] <= '9') return static_cast<int>(strtol(end + 1, nullptr, 10));
  return static_cast<int>(first);
}

// One registration query, as an awaiting exchange: its answer is shown, and
// the state it reports returned (STATE_NONE when none came).
int queryRegistration() {
  linewatch::settleAndDrain();
  Serial.println("AT+CGREG?");
  ReceiveWindow received(QUERY_BUFFER);
  size_t match = linewatch::echoUntil(REGISTERED, REGISTERED_COUNT, QUERY_MS, received);
  if (match != 0) return REGISTERED[match - 1][strlen(REGISTERED[match - 1]) - 1] - '0';
  return lastState(received.text());
}

bool registered(int state) { return state == STATE_HOME || state == STATE_ROAMING; }

// Holds the power key pressed for the pulse with the stopping signals held
// back: one that comes meanwhile ends the program only once the key is up
// again, so that the module is never left with its key held down.
void pulsePowerKey(int pin) {
  sigset_t stopping, previous;
  sigemptyset(&stopping);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP}) sigaddset(&stopping, s);
  sigprocmask(SIG_BLOCK, &stopping, &previous);
  pinMode(pin, OUTPUT);
  digitalWrite(pin, HIGH);
  delay(POWER_KEY_PULSE_MS);
  digitalWrite(pin, LOW);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace

void Tavik::PowerOn(int pin) { PowerOn(pin, MODEM_BAUD, DEFAULT_REGISTRATION_WAIT_MS); }

void Tavik::PowerOn(int pin, int baud, uint32_t registration_wait_ms) {
  Serial.begin(baud);

  uint8_t answered = sendATcommand("AT", "OK", PROBE_MS);
  if (answered == 0) {
    if (pin >= 0) {
      progress("Starting up...");
      pulsePowerKey(pin);
    } else {
      progress("The module does not answer, and it has no power key here: waiting for it to be switched on...");
    }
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

  // Until the module reports its registration, home or roaming; each change
  // of state is said once. A module that does not register within the wait
  // is still handed over, so that the user can ask it why.
  const uint32_t start = millis();
  int shown = STATE_NONE;
  for (;;) {
    const int state = queryRegistration();
    if (state != shown && state != STATE_NONE && (shown != STATE_NONE || !registered(state))) {
      printf("Network: %s\n", stateName(state));
      fflush(stdout);
    }
    if (state != STATE_NONE) shown = state;
    if (registered(state)) break;
    if (millis() - start >= registration_wait_ms) {
      printf("The module is not registered on the network after %u s (last state: %s): commands that need the network will fail\n",
             static_cast<unsigned>(registration_wait_ms / 1000),
             shown == STATE_NONE ? "no answer" : stateName(shown));
      fflush(stdout);
      break;
    }
    delay(REGISTRATION_RETRY_MS);
  }

  sendATcommand("AT+COPS?", QUERY_MS);
  progress("The module starts...");
}
