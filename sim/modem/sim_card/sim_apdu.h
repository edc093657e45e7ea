// The commands a host sends the SIM itself through +CSIM (3GPP TS 27.007,
// 8.17): VERIFY and UNBLOCK PIN with their retry-count forms (no data), in
// the UICC's class 00 (ETSI TS 102.221, 11.1.9 and 11.1.13) and the GSM
// SIM's class A0 (3GPP TS 51.011, 9.2.9 and 9.2.12), on the same PIN and
// counters as +CPIN and +CPINR. Pure but for the SIM card it works on.
#pragma once

#include <string>

#include "sim/modem/sim_card/sim_card.h"

namespace hwsim {

struct ApduAnswer {
  std::string response;  // the octets: data, if any, then SW1 SW2
  bool opened = false;   // the SIM was locked and the PIN (or PUK) opened it
};

ApduAnswer sim_apdu(SimCard& sim, const std::string& command);

}  // namespace hwsim
