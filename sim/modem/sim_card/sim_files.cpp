// The SIM's files and the commands on them (TS 51.011, 9 and 10).
#include "sim/modem/sim_card/sim_files.h"

#include "sim/modem/sms/gsm_alphabet.h"

namespace hwsim {
namespace {

constexpr uint8_t PAD = 0xFF;
constexpr uint8_t TYPE_MF = 0x01, TYPE_DF = 0x02, TYPE_EF = 0x04;
constexpr uint8_t STRUCTURE_TRANSPARENT = 0x00, STRUCTURE_LINEAR_FIXED = 0x01;
constexpr uint8_t FILE_NOT_INVALIDATED = 0x01;
constexpr uint8_t ALPHA_UCS2 = 0x80;
constexpr uint8_t CODE_INITIALISED = 0x80;    // a CHV's status: b8, then its tries left
constexpr uint8_t CHV1_DISABLED = 0x80;       // a DF's file characteristics, b8
constexpr uint8_t SECRET_CODES = 4;           // CHV1, CHV2 and their unblock codes
constexpr uint8_t GSM_DATA_LENGTH = 10;       // of a DF's answer, after its 13th byte
constexpr int RECORD_ABSOLUTE = 4;            // READ RECORD's P2: the record P1 names
constexpr int SHORT_LENGTH_MAX = 256;         // P3 0: 256 octets
constexpr uint8_t PHASE_2 = 0x02;
constexpr uint8_t SPN_DISPLAY_REGISTERED = 0x01;
constexpr uint8_t SMSP_WITHOUT_DESTINATION = 0xE1;  // SC address, PID, DCS and VP given
constexpr uint8_t SMSP_VALIDITY = 167;              // one day, as +CSMP
constexpr size_t IMSI_OCTETS = 9, ICCID_OCTETS = 10, SPN_NAME_OCTETS = 16;
constexpr size_t NUMBER_OCTETS = 12;  // length, TON/NPI, 10 of digits
constexpr int TYPE_INTERNATIONAL = 145;
constexpr size_t ECC_CODE_OCTETS = 3;  // a code of up to six digits, BCD, F padded
const char* const EMERGENCY_CODES[] = {"112", "911"};
// The group identifiers: the operator's mark on its SIMs ("HW"), and none
// in the second.
const std::string GID1 = std::string("\x48\x57\xFF\xFF", 4);
const std::string GID2 = std::string(4, static_cast<char>(0xFF));

// Access conditions, a nibble each (TS 51.011, 9.3): read, update.
constexpr uint8_t ALW = 0x0, CHV1 = 0x1, ADM = 0x4, NEV = 0xF;

struct File {
  int parent = SIM_MF;
  bool linear = false;
  uint8_t read = ALW, update = ADM;
  std::string body;                  // transparent
  std::vector<std::string> records;  // linear fixed, all of one length
  size_t record_length = 0;
  size_t size() const { return linear ? record_length * records.size() : body.size(); }
};

std::string padded(std::string octets, size_t length) {
  octets.resize(length, static_cast<char>(PAD));
  return octets;
}

std::string octet(int value) { return std::string(1, static_cast<char>(value & 0xFF)); }
std::string word(int value) { return octet(value >> 8) + octet(value); }

std::string imsi_field(const std::string& imsi) {
  // The first digit shares its octet with the identity type (IMSI) and
  // whether the count of digits is odd.
  constexpr uint8_t IMSI_ODD = 0x09, IMSI_EVEN = 0x01;
  if (imsi.empty()) return std::string(IMSI_OCTETS, static_cast<char>(PAD));
  uint8_t first = static_cast<uint8_t>(((imsi[0] - '0') << 4) | (imsi.size() % 2 ? IMSI_ODD : IMSI_EVEN));
  std::string rest = bcd_digits(imsi.substr(1));
  return padded(octet(static_cast<int>(1 + rest.size())) + octet(first) + rest, IMSI_OCTETS);
}

std::string number_record(const std::string& name, const std::string& number, int type) {
  if (number.empty() && name.empty()) return std::string(ALPHA_LENGTH + 14, static_cast<char>(PAD));
  // Then the capability/configuration and extension record ids: none.
  return alpha_field(name, ALPHA_LENGTH) + dialling_number(number, type) + octet(PAD) + octet(PAD);
}

std::map<int, File> build_files(const SimContents& s) {
  std::map<int, File> files;
  File iccid;
  iccid.update = NEV;
  iccid.body = padded(bcd_digits(s.iccid), ICCID_OCTETS);
  files[SIM_EF_ICCID] = iccid;

  File imsi;
  imsi.parent = SIM_DF_GSM;
  imsi.read = CHV1;
  imsi.body = imsi_field(s.imsi);
  files[SIM_EF_IMSI] = imsi;

  File ad;
  ad.parent = SIM_DF_GSM;
  ad.body = octet(0) + octet(0) + octet(0) + octet(s.mnc_digits);  // normal operation
  files[SIM_EF_AD] = ad;

  File phase;
  phase.parent = SIM_DF_GSM;
  phase.body = octet(PHASE_2);
  files[SIM_EF_PHASE] = phase;

  // Services 1 (PIN disabling), 2 (ADN), 4 (SMS), 9 (MSISDN), 12 (SMSP),
  // 15 and 16 (GID1, GID2) and 17 (SPN): two bits each, allocated and
  // activated.
  File sst;
  sst.parent = SIM_DF_GSM;
  sst.read = CHV1;
  sst.body = octet(0xCF) + octet(0x00) + octet(0xC3) + octet(0xF0) + octet(s.provider.empty() ? 0x00 : 0x03);
  files[SIM_EF_SST] = sst;

  // Readable before the PIN, as a phone must dial them without it.
  File ecc;
  ecc.parent = SIM_DF_GSM;
  for (const char* code : EMERGENCY_CODES) ecc.body += padded(bcd_digits(code), ECC_CODE_OCTETS);
  files[SIM_EF_ECC] = ecc;

  for (int id : {SIM_EF_GID1, SIM_EF_GID2}) {
    File gid;
    gid.parent = SIM_DF_GSM;
    gid.read = CHV1;
    gid.body = id == SIM_EF_GID1 ? GID1 : GID2;
    files[id] = gid;
  }

  if (!s.provider.empty()) {
    File spn;
    spn.parent = SIM_DF_GSM;
    spn.body = octet(SPN_DISPLAY_REGISTERED) + alpha_field(s.provider, SPN_NAME_OCTETS);
    files[SIM_EF_SPN] = spn;
  }

  File msisdn;
  msisdn.parent = SIM_DF_TELECOM;
  msisdn.linear = true;
  msisdn.read = CHV1;
  msisdn.update = CHV1;
  msisdn.record_length = ALPHA_LENGTH + 14;
  msisdn.records = {number_record(s.own_name, s.own_number,
                                  !s.own_number.empty() && s.own_number[0] == '+' ? TYPE_INTERNATIONAL : 129)};
  files[SIM_EF_MSISDN] = msisdn;

  File smsp;
  smsp.parent = SIM_DF_TELECOM;
  smsp.linear = true;
  smsp.read = CHV1;
  smsp.update = CHV1;
  smsp.record_length = SMSP_ALPHA_LENGTH + 28;
  smsp.records = {std::string(SMSP_ALPHA_LENGTH, static_cast<char>(PAD)) + octet(SMSP_WITHOUT_DESTINATION) +
                  std::string(NUMBER_OCTETS, static_cast<char>(PAD)) +
                  dialling_number(s.service_centre, TYPE_INTERNATIONAL) + octet(0) + octet(0) +
                  octet(SMSP_VALIDITY)};
  files[SIM_EF_SMSP] = smsp;

  File adn;
  adn.parent = SIM_DF_TELECOM;
  adn.linear = true;
  adn.read = CHV1;
  adn.update = CHV1;
  adn.record_length = ALPHA_LENGTH + 14;
  for (int i = 1; i <= s.phonebook_records; ++i) {
    auto found = s.phonebook.find(i);
    adn.records.push_back(found == s.phonebook.end()
                              ? number_record("", "", 0)
                              : number_record(found->second.name, found->second.number, found->second.type));
  }
  files[SIM_EF_ADN] = adn;
  return files;
}

std::string ef_response(int id, const File& f) {
  uint8_t access_read_update = static_cast<uint8_t>((f.read << 4) | f.update);
  return word(0) + word(static_cast<int>(f.size())) + word(id) + octet(TYPE_EF) + octet(0) +
         octet(access_read_update) + octet((NEV << 4) | NEV) + octet((ADM << 4) | ADM) +
         octet(FILE_NOT_INVALIDATED) + octet(2) +
         octet(f.linear ? STRUCTURE_LINEAR_FIXED : STRUCTURE_TRANSPARENT) +
         octet(static_cast<int>(f.record_length));
}

std::string df_response(int id, const SimContents& s, const std::map<int, File>& files) {
  int dfs = id == SIM_MF ? 2 : 0, efs = 0;
  for (const auto& entry : files) efs += entry.second.parent == id;
  constexpr int CHV2_TRIES = 3, UNBLOCK_CHV2_TRIES = 10;
  return word(0) + word(0) + word(id) + octet(id == SIM_MF ? TYPE_MF : TYPE_DF) +
         std::string(5, '\0') + octet(GSM_DATA_LENGTH) + octet(s.pin_enabled ? 0 : CHV1_DISABLED) +
         octet(dfs) + octet(efs) + octet(SECRET_CODES) + octet(0) +
         octet(CODE_INITIALISED | s.pin_tries) + octet(CODE_INITIALISED | s.puk_tries) +
         octet(CODE_INITIALISED | CHV2_TRIES) + octet(CODE_INITIALISED | UNBLOCK_CHV2_TRIES);
}

bool is_directory(int id) { return id == SIM_MF || id == SIM_DF_TELECOM || id == SIM_DF_GSM; }

SimAnswer status_words(int sw1, int sw2) { return SimAnswer{sw1, sw2, ""}; }

// P3 asks for at most that many octets of an answer (0: all of it).
SimAnswer whole_or_first(const std::string& response, int p3) {
  SimAnswer a;
  a.data = p3 > 0 && static_cast<size_t>(p3) < response.size() ? response.substr(0, static_cast<size_t>(p3))
                                                                 : response;
  return a;
}

}  // namespace

std::string bcd_digits(const std::string& digits) {
  std::string out;
  auto nibble = [](char c) -> int {
    if (c == '*') return 0xA;
    if (c == '#') return 0xB;
    return c - '0';
  };
  for (size_t i = 0; i < digits.size(); i += 2) {
    int low = nibble(digits[i]);
    int high = i + 1 < digits.size() ? nibble(digits[i + 1]) : 0xF;
    out += octet((high << 4) | low);
  }
  return out;
}

std::string dialling_number(const std::string& number, int type) {
  if (number.empty()) return std::string(NUMBER_OCTETS, static_cast<char>(PAD));
  std::string digits = number[0] == '+' ? number.substr(1) : number;
  if (digits.size() > DIALLING_DIGITS) digits.resize(DIALLING_DIGITS);
  std::string bcd = bcd_digits(digits);
  return padded(octet(static_cast<int>(1 + bcd.size())) + octet(type) + bcd, NUMBER_OCTETS);
}

std::string alpha_field(const std::string& utf8, size_t length) {
  std::string septets;
  if (gsm::to_septets(utf8, septets)) {
    if (septets.size() > length) septets.resize(length);
    return padded(septets, length);
  }
  std::string ucs2 = gsm::to_ucs2(utf8);
  size_t room = (length - 1) & ~static_cast<size_t>(1);
  if (ucs2.size() > room) ucs2.resize(room);
  return padded(octet(ALPHA_UCS2) + ucs2, length);
}

SimAnswer sim_access(const SimContents& sim, int instruction, int file, int p1, int p2, int p3,
                     bool chv1_verified) {
  std::map<int, File> files = build_files(sim);
  if (instruction == SIM_STATUS) {
    // The current directory: the one named, or DF_GSM, where the module works.
    int directory = is_directory(file) ? file : SIM_DF_GSM;
    return whole_or_first(df_response(directory, sim, files), p3);
  }
  if (instruction != SIM_READ_BINARY && instruction != SIM_READ_RECORD && instruction != SIM_GET_RESPONSE &&
      instruction != SIM_UPDATE_BINARY && instruction != SIM_UPDATE_RECORD) {
    return status_words(SW1_UNKNOWN_INSTRUCTION, 0);
  }
  if (instruction == SIM_GET_RESPONSE && is_directory(file)) {
    return whole_or_first(df_response(file, sim, files), p3);
  }
  auto found = files.find(file);
  if (found == files.end()) return status_words(SW1_FILE_PROBLEM, SW2_FILE_NOT_FOUND);
  const File& f = found->second;
  if (instruction == SIM_GET_RESPONSE) return whole_or_first(ef_response(file, f), p3);
  bool binary = instruction == SIM_READ_BINARY || instruction == SIM_UPDATE_BINARY;
  if (binary == f.linear) return status_words(SW1_FILE_PROBLEM, SW2_INCONSISTENT);
  bool reading = instruction == SIM_READ_BINARY || instruction == SIM_READ_RECORD;
  uint8_t condition = reading ? f.read : f.update;
  // Updates are not taken: the files are built from the module's state.
  if (!reading || (condition == CHV1 && !chv1_verified) || condition == ADM || condition == NEV) {
    return status_words(SW1_SECURITY, SW2_ACCESS_NOT_FULFILLED);
  }
  SimAnswer a;
  if (binary) {
    size_t offset = static_cast<size_t>((p1 << 8) | p2);
    size_t length = p3 == 0 ? SHORT_LENGTH_MAX : static_cast<size_t>(p3);
    if (offset >= f.body.size()) return status_words(SW1_WRONG_P1_P2, 0);
    if (offset + length > f.body.size()) {
      return status_words(SW1_WRONG_LENGTH, static_cast<int>(f.body.size() - offset));
    }
    a.data = f.body.substr(offset, length);
    return a;
  }
  if (p2 != RECORD_ABSOLUTE) return status_words(SW1_WRONG_P1_P2, 0);
  if (p1 < 1 || static_cast<size_t>(p1) > f.records.size()) {
    return status_words(SW1_FILE_PROBLEM, SW2_OUT_OF_RANGE);
  }
  if (static_cast<size_t>(p3) != f.record_length) {
    return status_words(SW1_WRONG_LENGTH, static_cast<int>(f.record_length));
  }
  a.data = f.records[static_cast<size_t>(p1 - 1)];
  return a;
}

}  // namespace hwsim
