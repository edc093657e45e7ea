// The SIM's elementary files as a 2G SIM holds them (3GPP TS 51.011, 10),
// built from what the module knows (ICCID, IMSI, own number, service
// provider, service centre, phone book) and a few of the card's own (the
// emergency codes, the group identifiers), and the commands of restricted
// SIM access (+CRSM) on them: READ BINARY, READ RECORD, GET RESPONSE and
// STATUS, with the status words of TS 51.011, 9.4. Pure.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim/modem/sim_card/sim_card.h"

namespace hwsim {

// Instructions (TS 51.011, 9.2) as +CRSM numbers them.
enum SimInstruction {
  SIM_READ_BINARY = 176,
  SIM_READ_RECORD = 178,
  SIM_GET_RESPONSE = 192,
  SIM_UPDATE_BINARY = 214,
  SIM_UPDATE_RECORD = 220,
  SIM_STATUS = 242,
};

// File identifiers.
enum SimFileId {
  SIM_MF = 0x3F00,
  SIM_DF_TELECOM = 0x7F10,
  SIM_DF_GSM = 0x7F20,
  SIM_EF_ICCID = 0x2FE2,
  SIM_EF_ADN = 0x6F3A,
  SIM_EF_MSISDN = 0x6F40,
  SIM_EF_SMSP = 0x6F42,
  SIM_EF_IMSI = 0x6F07,
  SIM_EF_SST = 0x6F38,
  SIM_EF_SPN = 0x6F46,
  SIM_EF_AD = 0x6FAD,
  SIM_EF_PHASE = 0x6FAE,
  SIM_EF_ECC = 0x6FB7,   // emergency call codes
  SIM_EF_GID1 = 0x6F3E,  // group identifiers (of an operator's SIMs)
  SIM_EF_GID2 = 0x6F3F,
};

// Status words (TS 51.011, 9.4).
constexpr int SW1_OK = 0x90;
constexpr int SW1_WRONG_LENGTH = 0x67;          // SW2: the right length
constexpr int SW1_WRONG_P1_P2 = 0x6B;           // an offset beyond the file
constexpr int SW1_UNKNOWN_INSTRUCTION = 0x6D;
constexpr int SW1_FILE_PROBLEM = 0x94;
constexpr int SW2_OUT_OF_RANGE = 0x02;          // no such record
constexpr int SW2_FILE_NOT_FOUND = 0x04;
constexpr int SW2_INCONSISTENT = 0x08;          // binary command on a record file, or the other way
constexpr int SW1_SECURITY = 0x98;
constexpr int SW2_ACCESS_NOT_FULFILLED = 0x04;

constexpr size_t ALPHA_LENGTH = PHONEBOOK_NAME_LENGTH;  // of ADN and MSISDN records
constexpr size_t SMSP_ALPHA_LENGTH = 12;
constexpr size_t DIALLING_DIGITS = 20;  // in a record; more would need EXT1

// What the files are made of.
struct SimContents {
  std::string iccid;           // 19 or 20 digits
  std::string imsi;            // up to 15 digits
  int mnc_digits = 2;
  std::string own_number;      // "+..." or digits; empty: no record
  std::string own_name;        // UTF-8
  std::string provider;        // the service provider name, UTF-8; empty: no EF_SPN
  std::string service_centre;  // "+..."
  std::map<int, PhonebookEntry> phonebook;
  int phonebook_records = PHONEBOOK_CAPACITY;
  bool pin_enabled = false;
  int pin_tries = SimCard::PIN_TRIES;
  int puk_tries = SimCard::PUK_TRIES;
};

struct SimAnswer {
  int sw1 = SW1_OK;
  int sw2 = 0;
  std::string data;  // octets
};

// One command on a file. chv1_verified: the PIN was given (or is off);
// files behind it answer 98 04 otherwise.
SimAnswer sim_access(const SimContents& sim, int instruction, int file, int p1, int p2, int p3,
                     bool chv1_verified);

// Codings of TS 51.011 and TS 24.008 that the files use.
// Digits as swapped-nibble BCD ('*' A, '#' B), padded with F to octets.
std::string bcd_digits(const std::string& digits);
// A dialling number's length, TON/NPI and 10 octets of digits (FF padded).
std::string dialling_number(const std::string& number, int type);
// A name in the SIM's alpha coding: the 7-bit default alphabet unpacked,
// or UCS2 after 0x80 when it cannot hold it; padded with FF to length.
std::string alpha_field(const std::string& utf8, size_t length);

}  // namespace hwsim
