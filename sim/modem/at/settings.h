// What the virtual GSM module is set up with, and what it keeps of the
// messages it sends and holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/modem/packet/ip_network.h"
#include "sim/modem/sms/pdu_codec.h"
#include "sim/modem/sim_card/sim_card.h"

namespace hwsim {

// How long things take. All in milliseconds except byte_ns.
struct ModemTiming {
  uint64_t byte_ns = 86806;            // one byte of 10 bits at 115200 baud; 0 sends in bursts
  uint32_t power_key_ms = 900;         // shortest hold of the power key that toggles the power
  uint32_t boot_ms = 1500;             // from the release of the power key to RDY
  uint32_t sim_ready_ms = 200;         // from RDY to +CFUN: 1 and +CPIN: READY
  uint32_t network_ready_ms = 3000;    // from RDY to Call Ready and SMS Ready
  uint32_t registration_ms = 3000;     // searching (state 2) from RDY until the final state
  uint32_t answer_ms = 10;             // from the CR of a command line to its answer
  uint32_t call_fail_ms = 2000;        // from ATD to BUSY, NO CARRIER or NO ANSWER
  uint32_t status_report_ms = 5000;    // from +CMGS to the status report it asked for
  uint32_t call_answer_ms = 3000;      // from ATD to the other side answering (0: at once)
  uint32_t sms_send_ms = 4000;         // from the byte 26 to +CMGS
  uint32_t context_ms = 300;           // the network's answer to a context's activation or release
  // The silence before an unsolicited report that follows a final result
  // code or another report: modules hold their reports while a command
  // runs and send them once the line is idle again, within the 20 ms that
  // their manuals tell a host to wait after a result for them.
  uint32_t report_gap_ms = 20;
};

enum class ModemPower { Off, Booting, On };

// What the network makes of a dialled voice call.
enum class CallOutcome { Ok, Busy, NoCarrier, NoAnswer, Error };

struct SentSms {
  int reference = 0;                   // the <mr> of +CMGS
  std::string number;
  // Text mode: every byte between the prompt and the byte 26, as the host's
  // character set gives it (UTF-8 for UCS2 and HEX). PDU mode: the user
  // data, UTF-8 for the 7-bit alphabet and UCS2, the octets for 8-bit data.
  std::string text;
  pdu::Coding coding = pdu::Coding::Gsm7;
  pdu::Concat concat;                  // a part of a concatenated message
  std::string pdu;                     // PDU mode: the hex as the host sent it
  bool status_report = false;          // asked for one (TP-SRR)
};

struct ScriptRule {
  std::string command;                 // the command line as received, without its CR
  std::string reply;                   // bytes sent instead of the built-in answer
};

// A hostile line, for soaks (sim/modem/at/chaos.cpp): from start_ms after the
// module's construction on, whatever it sends is split at random points with
// random pauses and has unsolicited reports and random bytes (0x00, 0x1A and
// 0xFF among them) put in at random points, and between answers it sends more
// of both, now and then a flood far longer than any buffer. The answers
// themselves stay as they are, in order.
struct ModemChaos {
  uint32_t seed = 0;                   // 0: off
  uint32_t start_ms = 0;
};

// Everything the module is set up with before it starts.
struct ModemSettings {
  bool powered = false;                // on at start, as if booted long ago
  bool sim_present = true;
  bool echo = true;                    // echo after power-on (ATE1), as stored with AT&W
  bool echo_message_end = true;        // the Ctrl-Z (ESC) ending a message echoed; off on a few firmwares
  int registration = 1;                // the state reached after searching: 0, 1, 3 or 5
  int signal_rssi = 18;
  int signal_ber = 0;
  CallOutcome call = CallOutcome::Ok;
  bool sms_send_ok = true;
  ModemTiming timing;
  std::vector<ScriptRule> script;
  std::vector<StoredSms> sms;          // the SIM store at start (indices given in order)
  // The SIM's identity and its files: the ICCID (+CCID, EF_ICCID), the own
  // number (+CNUM, EF_MSISDN; empty: none) and the service provider (EF_SPN).
  std::string iccid = "8900101000001919001";
  // The module's IMEI (+CGSN; 99: a reporting body for tests, its Luhn
  // check digit right) and the subscriber's IMSI (+CIMI, EF_IMSI) on the
  // test network 001-01: a fleet of modules is told apart by these.
  std::string imei = "990019000000010";
  std::string imsi = "001010000019190";
  std::string own_number = "+15550001919";
  std::string provider = "HWSIM";
  std::string pin;                     // the PIN the SIM asks for; empty: none
  std::string puk = "12345678";
  ModemChaos chaos;
  // The network behind data calls; without one, the host's PPP comes up
  // but its packets go nowhere.
  NetworkFactory network;
};

}  // namespace hwsim
