// The driver of the GSM/GPRS module on the serial port: timed AT command
// exchanges, the power-on and network attach, a voice call and text
// messages. It talks to the module through the hardware layer's Serial and
// reports progress and errors as lines on standard output.
#pragma once

#include <csignal>
#include <cstdint>

#include "hw/hw.h"

class Tavik {
 public:
  Tavik();
  ~Tavik();

  // Writes command + CR LF and echoes whatever arrives for limit_ms
  // milliseconds. Always 0.
  uint8_t sendATcommand(const char* command, uint32_t limit_ms);
  // As above, until awaited arrives (1) or limit_ms runs out (0).
  uint8_t sendATcommand(const char* command, const char* awaited, uint32_t limit_ms);
  // Until first (1) or second (2) arrives, or limit_ms runs out (0).
  uint8_t sendATcommand2(const char* command, const char* first, const char* second,
                         uint32_t limit_ms);

  // How long PowerOn waits for the module's packet-data registration.
  static constexpr uint32_t DEFAULT_REGISTRATION_WAIT_MS = 60000;

  // Opens the port at 115200 baud and brings the module up (pulsing its
  // power key on pin when it is silent), then waits for its packet-data
  // registration, home or roaming: each change of state is said on a line of
  // its own, and after DEFAULT_REGISTRATION_WAIT_MS without it a line says
  // that the module is not registered, and the start-up goes on.
  void PowerOn(int pin);
  // The same at baud, waiting registration_wait_ms; a pin below 0 is no
  // power key (a module that is silent is then waited for).
  void PowerOn(int pin, int baud, uint32_t registration_wait_ms);

  // A voice call of 50 seconds, then the hang-up.
  void PhoneCall(const char* number);
  // A voice call held for hold_ms, then the hang-up: 1 when the module took
  // the dial line with OK and the call lasted the whole time, 0 when the
  // number was refused, the dial failed (BUSY, NO CARRIER, NO ANSWER, an
  // error, or no answer within 10 s) or the call ended early.
  int PhoneCall(const char* number, uint32_t hold_ms);
  // The same, ending the call early once *stop is set (a signal handler sets
  // it): then the hang-up's answer is awaited up to 2 s and the result is
  // CALL_STOPPED. While the call is held a line says how to end it.
  int PhoneCall(const char* number, uint32_t hold_ms, const volatile sig_atomic_t* stop);
  static constexpr int CALL_FAILED = 0;
  static constexpr int CALL_HELD = 1;
  static constexpr int CALL_STOPPED = 2;
  // 1 when the module confirmed the message, else 0.
  int SendingShortMessage(const char* number, const char* text);
  // Prints the message at index 1 of the SIM: 1 when one was read, else 0.
  int ReceivingShortMessage();
};

extern Tavik TavikC;
