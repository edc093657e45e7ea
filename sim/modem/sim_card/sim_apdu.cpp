// VERIFY and UNBLOCK PIN on the SIM's PIN, as a UICC and a GSM SIM answer.
#include "sim/modem/sim_card/sim_apdu.h"

#include <cstdint>

namespace hwsim {
namespace {

// Classes, instructions and key references.
constexpr uint8_t CLA_UICC = 0x00, CLA_GSM = 0xA0;
constexpr uint8_t INS_VERIFY = 0x20, INS_UNBLOCK = 0x2C;
constexpr uint8_t UICC_PIN1 = 0x01, UICC_PIN2 = 0x81;
constexpr uint8_t GSM_VERIFY_CHV1 = 0x01, GSM_UNBLOCK_CHV1 = 0x00, GSM_CHV2 = 0x02;
constexpr size_t HEADER = 4;     // CLA INS P1 P2
constexpr size_t PIN_FIELD = 8;  // a PIN's digits, padded with FF
constexpr uint8_t PAD = 0xFF;
constexpr int PIN2_TRIES = 3, PUK2_TRIES = 10;  // PIN2 is never given here: its counters are full

// Status words: TS 102.221, 10.2.1; TS 51.011, 9.4.
constexpr int SW_OK = 0x9000;
constexpr int SW_WRONG_LENGTH = 0x6700;         // UICC; a GSM SIM adds the right length
constexpr int SW_TRIES_LEFT = 0x63C0;           // UICC: verification failed or needed, X tries left
constexpr int SW_BLOCKED = 0x6983;              // UICC: authentication method blocked
constexpr int SW_CONDITIONS = 0x6985;           // UICC: conditions of use not satisfied
constexpr int SW_WRONG_P1_P2 = 0x6B00;
constexpr int SW_UNKNOWN_INSTRUCTION = 0x6D00;
constexpr int SW_UNKNOWN_CLASS = 0x6E00;
constexpr int SW_GSM_CHV_WRONG = 0x9804;        // GSM: unsuccessful, an attempt left
constexpr int SW_GSM_CHV_CONTRADICTION = 0x9808;  // GSM: in contradiction with the CHV's status
constexpr int SW_GSM_CHV_BLOCKED = 0x9840;      // GSM: unsuccessful, no attempt left (blocked)

ApduAnswer status(int sw, bool opened = false) {
  ApduAnswer a;
  a.response = {static_cast<char>(sw >> 8), static_cast<char>(sw & 0xFF)};
  a.opened = opened;
  return a;
}

// A code's field: its ASCII digits, then FF to the end. Anything else is
// no code the SIM holds, and is refused as a wrong one.
std::string code_of(const std::string& field) {
  size_t end = field.find(static_cast<char>(PAD));
  std::string code = field.substr(0, end);
  bool padded = end == std::string::npos || field.find_first_not_of(static_cast<char>(PAD), end) == std::string::npos;
  return padded ? code : std::string();
}

// A wrong code: the tries left, or blocked.
ApduAnswer refused(bool gsm, int left) {
  if (left == 0) return status(gsm ? SW_GSM_CHV_BLOCKED : SW_BLOCKED);
  return status(gsm ? SW_GSM_CHV_WRONG : SW_TRIES_LEFT | left);
}

ApduAnswer verify(SimCard& sim, bool gsm, const std::string& data, bool has_data) {
  const bool locked = sim.lock() != SimLock::Ready;
  if (!has_data) {
    // The retry-count form (a UICC's only): whether the PIN is still
    // needed, and how many tries it has.
    if (gsm) return status(SW_WRONG_LENGTH | PIN_FIELD);
    if (sim.lock() == SimLock::Puk) return status(SW_BLOCKED);
    return status(locked ? SW_TRIES_LEFT | sim.pin_tries_left() : SW_OK);
  }
  if (data.size() != PIN_FIELD) return status(gsm ? SW_WRONG_LENGTH | PIN_FIELD : SW_WRONG_LENGTH);
  if (sim.lock() == SimLock::Puk) return status(gsm ? SW_GSM_CHV_BLOCKED : SW_BLOCKED);
  // A disabled PIN is not verified (TS 102.221 11.1.9.1.1; TS 51.011
  // 9.2.9): no try is spent.
  if (!locked && !sim.pin_enabled()) return status(gsm ? SW_GSM_CHV_CONTRADICTION : SW_CONDITIONS);
  if (sim.verify_pin(code_of(data))) return status(SW_OK, locked);
  return refused(gsm, sim.lock() == SimLock::Puk ? 0 : sim.pin_tries_left());
}

ApduAnswer unblock(SimCard& sim, bool gsm, const std::string& data, bool has_data) {
  if (!has_data) {
    if (gsm) return status(SW_WRONG_LENGTH | (2 * PIN_FIELD));
    return status(sim.puk_tries_left() == 0 ? SW_BLOCKED : SW_TRIES_LEFT | sim.puk_tries_left());
  }
  if (data.size() != 2 * PIN_FIELD) {
    return status(gsm ? SW_WRONG_LENGTH | (2 * PIN_FIELD) : SW_WRONG_LENGTH);
  }
  // Blocked or not (TS 102.221, 11.1.13): the PIN is new and verified.
  const bool locked = sim.lock() != SimLock::Ready;
  if (sim.puk_tries_left() == 0) return status(gsm ? SW_GSM_CHV_BLOCKED : SW_BLOCKED);
  // A wrong PUK, or a new PIN that is none, costs a try.
  if (sim.enter_puk(code_of(data.substr(0, PIN_FIELD)), code_of(data.substr(PIN_FIELD)))) return status(SW_OK, locked);
  return refused(gsm, sim.puk_tries_left());
}

}  // namespace

ApduAnswer sim_apdu(SimCard& sim, const std::string& command) {
  if (command.size() < HEADER) return status(SW_WRONG_LENGTH);
  const uint8_t cla = static_cast<uint8_t>(command[0]), ins = static_cast<uint8_t>(command[1]);
  const uint8_t p1 = static_cast<uint8_t>(command[2]), p2 = static_cast<uint8_t>(command[3]);
  if (cla != CLA_UICC && cla != CLA_GSM) return status(SW_UNKNOWN_CLASS);
  const bool gsm = cla == CLA_GSM;
  if (ins != INS_VERIFY && ins != INS_UNBLOCK) return status(SW_UNKNOWN_INSTRUCTION);
  // P3 (Lc): the length of the data that follows; none at all is the
  // retry-count form, as is a P3 of 0.
  size_t length = command.size() > HEADER ? static_cast<uint8_t>(command[HEADER]) : 0;
  std::string data = command.size() > HEADER + 1 ? command.substr(HEADER + 1) : "";
  if (data.size() != length) return status(gsm ? SW_WRONG_LENGTH | length : SW_WRONG_LENGTH);
  const bool has_data = length > 0;
  if (p1 != 0) return status(SW_WRONG_P1_P2);
  const bool pin2 = gsm ? p2 == GSM_CHV2 : p2 == UICC_PIN2;
  if (pin2) {
    // PIN2 guards nothing the module offers: its counters only.
    if (has_data) return status(gsm ? SW_GSM_CHV_CONTRADICTION : SW_CONDITIONS);
    if (gsm) return status(SW_WRONG_LENGTH | (ins == INS_VERIFY ? PIN_FIELD : 2 * PIN_FIELD));
    return status(SW_TRIES_LEFT | (ins == INS_VERIFY ? PIN2_TRIES : PUK2_TRIES));
  }
  const uint8_t pin1 = gsm ? (ins == INS_VERIFY ? GSM_VERIFY_CHV1 : GSM_UNBLOCK_CHV1) : UICC_PIN1;
  if (p2 != pin1) return status(SW_WRONG_P1_P2);
  return ins == INS_VERIFY ? verify(sim, gsm, data, has_data) : unblock(sim, gsm, data, has_data);
}

}  // namespace hwsim
