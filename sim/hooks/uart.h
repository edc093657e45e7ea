// The board's UART for tests: the bytes on the line to the module, and the
// virtual GSM module behind it. One piece of the simulated board's interface
// for tests, which sim/sim.h gathers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/hooks/board.h"
#include "sim/modem/gsm_module.h"
#include "sim/modem/modem_events.h"

namespace hwsim {

// ---- UART ----------------------------------------------------------------
// The far end of dev/ttyAMA0. Normally the virtual GSM module sits there; a
// test can take its place and speak for the module itself.

// Detaches the virtual module (if any) and puts the test at the far end:
// from now on what the system writes is collected, and nothing answers.
void uart_attach_test_end();
// Bytes from the far end to the system. With pace_us > 0 one byte goes every
// pace_us microseconds (115200 baud is about 87 us a byte); the call returns
// once all are sent.
void uart_send(const std::string& bytes, unsigned pace_us = 0);
// Everything the system has written since the test end was attached (or
// since the last uart_clear_received).
std::string uart_received();
void uart_clear_received();
// Waits until what was received contains text, at most timeout_ms.
bool uart_wait_for(const std::string& text, int timeout_ms);

// ---- the virtual GSM module ----
// Off at start unless HWSIM_MODEM=on; its power key is GPIO 4 (high:
// pressed). The GsmModule methods set it up and look inside: power,
// registration, reports, what it received, the SIM store, sent messages,
// calls, timing and burst mode.

constexpr int MODEM_POWER_KEY_PIN = 4;

// The module at the far end of dev/ttyAMA0 (also while a test end is
// attached, when it hears and says nothing). Events from the network while
// a program runs: hwsim::run_event(modem(), "sms +1555 Hi") and the other
// lines of sim/modem/modem_events.h, as modem-sim's control socket takes.
GsmModule& modem();
// Puts the module back at the far end after uart_attach_test_end.
void uart_attach_module();

}  // namespace hwsim
