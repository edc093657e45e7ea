// Events from the network for a module that runs, as lines of text: what
// modem-sim's control socket takes and a test on the simulated board sends
// the same way. One event a line; the reply is "OK" or "ERROR <why>".
//
//   sms SENDER TEXT          a message (UCS2 when the 7-bit alphabet cannot
//                            hold it; a long one as the parts of one)
//   sms-class0 SENDER TEXT   the same, class 0 (to be shown at once)
//   sms-data SENDER HEX      8-bit data, up to 140 octets
//   report REF RECIPIENT [ST]  a status report on message REF (+CMGS);
//                            ST the TP-ST (default 0, received)
//   call NUMBER              a call comes in (waiting while one is up)
//   hangup                   the other side ends the call
//   network lost | network found | registration STATE
//   signal RSSI [BER]        what +CSQ then answers
//   ussd TEXT | ussd-request TEXT   a USSD from the network
//   broadcast ID TEXT        a cell broadcast on message id ID
//   time TIME [DST]          the network's time, as +CCLK writes it
//                            (yy/MM/dd,hh:mm:ss+zz, local time and zone in
//                            quarter hours), DST its daylight saving hours
//
// TEXT is the rest of the line, UTF-8, with the escapes \r, \n, \t, \\.
#pragma once

#include <cstddef>
#include <string>

#include "sim/modem/gsm_module.h"

namespace hwsim {

// The longest event line taken (without its line end).
constexpr size_t MOST_EVENT_LINE = 4096;

std::string run_event(GsmModule& module, const std::string& line);

}  // namespace hwsim
