// The driver of the GSM/GPRS module on the serial port: timed AT command
// exchanges, the power-on and network attach, a voice call and text
// messages. It talks to the module through the hardware layer's Serial and
// reports progress and errors as lines on standard output.
#pragma once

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

  // Opens the port and brings the module up (pulsing its power key on pin
  // when it is silent), then waits for its packet-data registration.
  void PowerOn(int pin);

  // A voice call of 50 seconds, then the hang-up.
  void PhoneCall(const char* number);
  // A voice call held for hold_ms, then the hang-up: 1 when the module took
  // the dial line with OK and the call lasted the whole time, 0 when the
  // number was refused, the dial failed (BUSY, NO CARRIER, NO ANSWER, an
  // error, or no answer within 10 s) or the call ended early.
  int PhoneCall(const char* number, uint32_t hold_ms);
  // 1 when the module confirmed the message, else 0.
  int SendingShortMessage(const char* number, const char* text);
  // Prints the message at index 1 of the SIM: 1 when one was read, else 0.
  int ReceivingShortMessage();
};

extern Tavik TavikC;
