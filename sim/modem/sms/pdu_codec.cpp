// SMS-DELIVER and SMS-SUBMIT (3GPP TS 23.040, 9.2.2), their addresses
// (9.1.2.5), time stamps (9.2.3.11), data coding (TS 23.038, 4) and user
// data headers with the concatenation elements (9.2.3.24.1 and .8). Both
// message types are in one file, longer than most, because they share every
// part but their first octets: addresses, time stamps, user data, headers.
#include "sim/modem/sms/pdu_codec.h"

#include <cctype>

#include "sim/modem/sms/gsm_alphabet.h"

namespace hwsim {
namespace pdu {
namespace {

// TP-MTI, the low two bits of the first octet.
constexpr int MTI_MASK = 0x03;
constexpr int MTI_DELIVER = 0x00;
constexpr int MTI_SUBMIT = 0x01;
// The other bits of the first octet.
constexpr int FO_MMS = 0x04;   // DELIVER: no more messages are waiting
constexpr int FO_RD = 0x04;    // SUBMIT: reject duplicates
constexpr int FO_VPF_SHIFT = 3;
constexpr int FO_SRR = 0x20;   // SUBMIT: status report requested
constexpr int FO_UDHI = 0x40;  // the user data begins with a header
constexpr int FO_RP = 0x80;    // reply path

// Type of address: bit 7 set, type of number in bits 6..4, numbering plan
// in bits 3..0.
constexpr int TOA_INTERNATIONAL = 0x91;
constexpr int TOA_UNKNOWN = 0x81;
constexpr int TOA_ALPHANUMERIC = 0xD0;
constexpr int TON_MASK = 0x70;
constexpr int TON_INTERNATIONAL = 0x10;
constexpr int TON_ALPHANUMERIC = 0x50;
constexpr size_t MOST_ADDRESS_DIGITS = 20;

// Information elements of the user data header.
constexpr int IEI_CONCAT_8 = 0x00;
constexpr int IEI_CONCAT_16 = 0x08;

constexpr size_t TIMESTAMP_OCTETS = 7;
constexpr size_t MOST_SEPTETS = 160;
constexpr size_t MOST_OCTETS = 140;
constexpr int ZONE_NEGATIVE = 0x08;  // in the time zone octet
constexpr int MOST_ZONE = 79;        // quarter hours: the sign takes the tens digit's high bit

// Semi-octets of an address: 0-9, then *, #, a, b, c; F fills.
const char ADDRESS_DIGITS[] = "0123456789*#abc";
constexpr int FILLER = 0x0F;

int digit_value(char c) {
  for (int i = 0; ADDRESS_DIGITS[i]; ++i) {
    if (ADDRESS_DIGITS[i] == std::tolower(static_cast<unsigned char>(c))) return i;
  }
  return -1;
}

bool numeric(const std::string& address) {
  if (address.empty()) return true;
  for (size_t i = address[0] == '+' ? 1 : 0; i < address.size(); ++i) {
    if (digit_value(address[i]) < 0) return false;
  }
  return true;
}

std::string semi_octets(const std::string& digits) {
  std::string out;
  for (size_t i = 0; i < digits.size(); i += 2) {
    int low = digit_value(digits[i]);
    int high = i + 1 < digits.size() ? digit_value(digits[i + 1]) : FILLER;
    out += static_cast<char>(high << 4 | low);
  }
  return out;
}

std::string digits_of(const std::string& octets, size_t count) {
  std::string out;
  for (size_t i = 0; i < count && i / 2 < octets.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(octets[i / 2]);
    int nibble = i % 2 ? b >> 4 : b & 0x0F;
    if (nibble == FILLER) break;
    out += ADDRESS_DIGITS[nibble];
  }
  return out;
}

// TP-OA / TP-DA: the count of useful semi-octets, the type, the value.
std::string encode_address(const std::string& address) {
  if (!numeric(address)) {
    std::string septets;
    for (char32_t c : gsm::utf8_decode(address)) {
      std::string one;
      if (!gsm::to_septets(gsm::utf8_encode(std::u32string(1, c)), one)) one = "?";
      septets += one;
    }
    std::string packed = gsm::pack_septets(septets);
    size_t useful = (septets.size() * 7 + 3) / 4;
    return std::string(1, static_cast<char>(useful)) + static_cast<char>(TOA_ALPHANUMERIC) + packed;
  }
  bool international = !address.empty() && address[0] == '+';
  std::string digits = international ? address.substr(1) : address;
  return std::string(1, static_cast<char>(digits.size())) +
         static_cast<char>(international ? TOA_INTERNATIONAL : TOA_UNKNOWN) + semi_octets(digits);
}

// Reads the octets it needs from a PDU, front to back.
class Reader {
 public:
  explicit Reader(const std::string& octets) : octets_(octets) {}
  bool has(size_t n) const { return at_ + n <= octets_.size(); }
  int byte() { return static_cast<unsigned char>(octets_[at_++]); }
  std::string take(size_t n) {
    std::string out = octets_.substr(at_, n);
    at_ += n;
    return out;
  }
  size_t left() const { return octets_.size() - at_; }
  size_t at() const { return at_; }

 private:
  const std::string& octets_;
  size_t at_ = 0;
};

Fault read_smsc(Reader& in, std::string& smsc) {
  if (!in.has(1)) return Fault::Length;
  size_t length = static_cast<size_t>(in.byte());
  if (length == 0) return Fault::None;
  if (!in.has(length)) return Fault::Length;
  if (length > 1 + MOST_ADDRESS_DIGITS / 2) return Fault::Address;
  int type = in.byte();
  smsc = (type & TON_MASK) == TON_INTERNATIONAL ? "+" : "";
  smsc += digits_of(in.take(length - 1), 2 * (length - 1));
  return Fault::None;
}

Fault read_address(Reader& in, std::string& address) {
  if (!in.has(2)) return Fault::Length;
  size_t useful = static_cast<size_t>(in.byte());
  int type = in.byte();
  if (useful > MOST_ADDRESS_DIGITS) return Fault::Address;
  size_t octets = (useful + 1) / 2;
  if (!in.has(octets)) return Fault::Length;
  std::string value = in.take(octets);
  if ((type & TON_MASK) == TON_ALPHANUMERIC) {
    address = gsm::from_septets(gsm::unpack_septets(value, useful * 4 / 7));
  } else {
    address = ((type & TON_MASK) == TON_INTERNATIONAL ? "+" : "") + digits_of(value, useful);
  }
  return Fault::None;
}

int two_digits(const std::string& text, size_t at) {
  if (at + 2 > text.size() || !std::isdigit(static_cast<unsigned char>(text[at])) ||
      !std::isdigit(static_cast<unsigned char>(text[at + 1]))) {
    return 0;
  }
  return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

// yy/MM/dd,hh:mm:ss+zz as seven swapped semi-octet pairs; the zone counts
// quarter hours, its sign in bit 3.
std::string encode_timestamp(const std::string& text) {
  std::string out;
  for (size_t at : {0, 3, 6, 9, 12, 15, 18}) {
    int value = two_digits(text, at);
    if (at == 18 && value > MOST_ZONE) value = MOST_ZONE;
    int octet = (value % 10) << 4 | value / 10;
    if (at == 18 && text.size() > 17 && text[17] == '-') octet |= ZONE_NEGATIVE;
    out += static_cast<char>(octet);
  }
  return out;
}

std::string decode_timestamp(const std::string& octets) {
  static const char* const SEPARATORS[] = {"/", "/", ",", ":", ":", "", ""};
  std::string out;
  for (size_t i = 0; i < TIMESTAMP_OCTETS; ++i) {
    int b = static_cast<unsigned char>(octets[i]);
    int tens = b & 0x0F;
    if (i == TIMESTAMP_OCTETS - 1) {
      out += (tens & ZONE_NEGATIVE) ? '-' : '+';
      tens &= ~ZONE_NEGATIVE;
    }
    out += static_cast<char>('0' + (tens > 9 ? 9 : tens));
    int units = b >> 4;
    out += static_cast<char>('0' + (units > 9 ? 9 : units));
    out += SEPARATORS[i];
  }
  return out;
}

std::string header_of(const UserData& ud) {
  std::string header = ud.header;
  const Concat& c = ud.concat;
  if (c.total > 0) {
    if (c.wide_reference) {
      header += std::string{static_cast<char>(IEI_CONCAT_16), 4, static_cast<char>(c.reference >> 8),
                            static_cast<char>(c.reference & 0xFF)};
    } else {
      header += std::string{static_cast<char>(IEI_CONCAT_8), 3, static_cast<char>(c.reference & 0xFF)};
    }
    header += static_cast<char>(c.total);
    header += static_cast<char>(c.sequence);
  }
  return header;
}

// TP-UDL and TP-UD.
std::string encode_user_data(const UserData& ud) {
  std::string header = header_of(ud);
  std::string udh = header.empty() ? "" : static_cast<char>(header.size()) + header;
  if (ud.coding == Coding::Gsm7) {
    std::string septets;
    if (!gsm::to_septets(ud.text, septets)) gsm::to_septets(gsm::to_ira(ud.text), septets);
    int fill = udh.empty() ? 0 : static_cast<int>((7 - (udh.size() * 8) % 7) % 7);
    size_t header_septets = (udh.size() * 8 + static_cast<size_t>(fill)) / 7;
    return static_cast<char>(header_septets + septets.size()) + udh + gsm::pack_septets(septets, fill);
  }
  std::string body = ud.coding == Coding::Ucs2 ? gsm::to_ucs2(ud.text) : ud.text;
  return static_cast<char>(udh.size() + body.size()) + udh + body;
}

Fault parse_header(const std::string& header, UserData& ud) {
  for (size_t i = 0; i < header.size();) {
    if (i + 2 > header.size()) return Fault::Header;
    int iei = static_cast<unsigned char>(header[i]);
    size_t length = static_cast<unsigned char>(header[i + 1]);
    if (i + 2 + length > header.size()) return Fault::Header;
    std::string data = header.substr(i + 2, length);
    auto at = [&data](size_t k) { return static_cast<int>(static_cast<unsigned char>(data[k])); };
    if (iei == IEI_CONCAT_8 && length == 3 && at(1) > 0 && ud.concat.total == 0) {
      ud.concat = {at(0), at(1), at(2), false};
    } else if (iei == IEI_CONCAT_16 && length == 4 && at(2) > 0 && ud.concat.total == 0) {
      ud.concat = {at(0) << 8 | at(1), at(2), at(3), true};
    } else {
      ud.header += header.substr(i, 2 + length);
    }
    i += 2 + length;
  }
  return Fault::None;
}

Fault read_user_data(Reader& in, bool has_header, UserData& ud) {
  if (!in.has(1)) return Fault::Length;
  size_t length = static_cast<size_t>(in.byte());
  bool septets = ud.coding == Coding::Gsm7;
  if (length > (septets ? MOST_SEPTETS : MOST_OCTETS)) return Fault::UserDataLength;
  size_t octets = septets ? (length * 7 + 7) / 8 : length;
  if (in.left() != octets) return Fault::Length;
  std::string data = in.take(octets);
  size_t header_octets = 0;
  if (has_header) {
    if (data.empty()) return Fault::Header;
    header_octets = 1 + static_cast<unsigned char>(data[0]);
    if (header_octets > data.size()) return Fault::Header;
    Fault fault = parse_header(data.substr(1, header_octets - 1), ud);
    if (fault != Fault::None) return fault;
  }
  if (septets) {
    size_t header_septets = (header_octets * 8 + 6) / 7;
    if (header_septets > length) return Fault::Header;
    std::string all = gsm::unpack_septets(data, length);
    ud.text = gsm::from_septets(all.substr(header_septets));
  } else {
    std::string body = data.substr(header_octets);
    ud.text = ud.coding == Coding::Ucs2 ? gsm::from_ucs2(body) : body;
  }
  return Fault::None;
}

// Where the TPDU starts, and whether the host's length fits it.
Fault start(Reader& in, std::string& smsc, int tpdu_length) {
  Fault fault = read_smsc(in, smsc);
  if (fault != Fault::None) return fault;
  if (tpdu_length >= 0 && in.left() != static_cast<size_t>(tpdu_length)) return Fault::Length;
  if (!in.has(1)) return Fault::Length;
  return Fault::None;
}

}  // namespace

const char* fault_name(Fault fault) {
  switch (fault) {
    case Fault::None: return "none";
    case Fault::Hex: return "not hex";
    case Fault::Length: return "wrong length";
    case Fault::Type: return "wrong message type";
    case Fault::Address: return "bad address";
    case Fault::CodingScheme: return "unsupported data coding";
    case Fault::UserDataLength: return "user data too long";
    case Fault::Header: return "bad user data header";
  }
  return "?";
}

int plain_coding_scheme(Coding coding) {
  switch (coding) {
    case Coding::Gsm7: return 0x00;
    case Coding::Data8: return 0x04;
    case Coding::Ucs2: return 0x08;
  }
  return 0;
}

bool coding_of(int dcs, Coding& coding) {
  const Coding ALPHABETS[] = {Coding::Gsm7, Coding::Data8, Coding::Ucs2};
  switch (dcs & 0xF0) {
    case 0x00: case 0x10: case 0x20: case 0x30:  // general data coding
    case 0x40: case 0x50: case 0x60: case 0x70:  // the same, marked for automatic deletion
      if ((dcs & 0x20) || ((dcs >> 2) & 3) == 3) return false;  // compressed, or reserved
      coding = ALPHABETS[(dcs >> 2) & 3];
      return true;
    case 0xC0: case 0xD0:  // message waiting indication, default alphabet
      coding = Coding::Gsm7;
      return true;
    case 0xE0:  // message waiting indication, UCS2
      coding = Coding::Ucs2;
      return true;
    case 0xF0:  // data coding and message class
      coding = (dcs & 0x04) ? Coding::Data8 : Coding::Gsm7;
      return true;
    default:
      return false;
  }
}

size_t capacity(Coding coding, size_t header_octets) {
  if (header_octets > MOST_OCTETS) return 0;
  switch (coding) {
    case Coding::Gsm7: return MOST_SEPTETS - (header_octets * 8 + 6) / 7;
    case Coding::Data8: return MOST_OCTETS - header_octets;
    case Coding::Ucs2: return (MOST_OCTETS - header_octets) / 2;
  }
  return 0;
}

Coding coding_for(const std::string& utf8) {
  return gsm::septet_count(utf8) >= 0 ? Coding::Gsm7 : Coding::Ucs2;
}

std::vector<std::string> split_text(const std::string& text, Coding coding) {
  if (coding == Coding::Data8) {
    if (text.size() <= capacity(coding, 0)) return {text};
    std::vector<std::string> parts;
    size_t room = capacity(coding, CONCAT_HEADER_OCTETS);
    for (size_t at = 0; at < text.size(); at += room) parts.push_back(text.substr(at, room));
    return parts;
  }
  // What each character takes: septets or UTF-16 units.
  std::u32string chars = gsm::utf8_decode(text);
  auto cost = [coding](char32_t c) {
    return coding == Coding::Gsm7 ? static_cast<size_t>(gsm::septet_count(c)) : gsm::ucs2_units(c);
  };
  size_t total = 0;
  for (char32_t c : chars) total += cost(c);
  if (total <= capacity(coding, 0)) return {text};
  std::vector<std::string> parts(1);
  size_t used = 0;
  std::u32string one(1, U'\0');
  for (char32_t c : chars) {
    size_t n = cost(c);
    if (used + n > capacity(coding, CONCAT_HEADER_OCTETS)) {
      parts.emplace_back();
      used = 0;
    }
    one[0] = c;
    parts.back() += gsm::utf8_encode(one);
    used += n;
  }
  return parts;
}

std::string encode_deliver(const Deliver& m) {
  bool header = !header_of(m.ud).empty();
  int fo = MTI_DELIVER | (m.more_waiting ? 0 : FO_MMS) | (header ? FO_UDHI : 0);
  int dcs = m.coding_scheme >= 0 ? m.coding_scheme : plain_coding_scheme(m.ud.coding);
  return encode_smsc(m.smsc) + static_cast<char>(fo) + encode_address(m.sender) +
         static_cast<char>(m.protocol) + static_cast<char>(dcs) + encode_timestamp(m.timestamp) +
         encode_user_data(m.ud);
}

std::string encode_cell_broadcast(int serial, int message_id, const std::string& text) {
  constexpr int CBS_GSM7_UNSPECIFIED = 0x0F;
  constexpr int ONE_PAGE_OF_ONE = 0x11;
  constexpr char CR = '\r';
  std::string septets;
  if (!gsm::to_septets(text, septets)) gsm::to_septets(gsm::to_ira(text), septets);
  if (septets.size() > CBS_PAGE_SEPTETS) septets.resize(CBS_PAGE_SEPTETS);
  septets.resize(CBS_PAGE_SEPTETS, CR);
  std::string out;
  for (int v : {serial >> 8, serial, message_id >> 8, message_id, CBS_GSM7_UNSPECIFIED, ONE_PAGE_OF_ONE}) {
    out += static_cast<char>(v & 0xFF);
  }
  return out + gsm::pack_septets(septets);
}

std::string encode_status_report(const StatusReport& r) {
  return encode_smsc(r.smsc) + static_cast<char>(STATUS_REPORT_FIRST_OCTET) + static_cast<char>(r.reference) +
         encode_address(r.recipient) + encode_timestamp(r.service_time) + encode_timestamp(r.discharge_time) +
         static_cast<char>(r.status);
}

std::string encode_submit(const Submit& m) {
  bool header = !header_of(m.ud).empty();
  int fo = MTI_SUBMIT | (m.reject_duplicates ? FO_RD : 0) | (m.validity_format & 3) << FO_VPF_SHIFT |
           (m.status_report ? FO_SRR : 0) | (header ? FO_UDHI : 0) | (m.reply_path ? FO_RP : 0);
  int dcs = m.coding_scheme >= 0 ? m.coding_scheme : plain_coding_scheme(m.ud.coding);
  return encode_smsc(m.smsc) + static_cast<char>(fo) + static_cast<char>(m.reference) +
         encode_address(m.destination) + static_cast<char>(m.protocol) + static_cast<char>(dcs) +
         m.validity + encode_user_data(m.ud);
}

Fault decode_deliver(const std::string& octets, Deliver& m, int tpdu_length) {
  m = Deliver{};
  Reader in(octets);
  Fault fault = start(in, m.smsc, tpdu_length);
  if (fault != Fault::None) return fault;
  int fo = in.byte();
  if ((fo & MTI_MASK) != MTI_DELIVER) return Fault::Type;
  m.more_waiting = !(fo & FO_MMS);
  if ((fault = read_address(in, m.sender)) != Fault::None) return fault;
  if (!in.has(2 + TIMESTAMP_OCTETS)) return Fault::Length;
  m.protocol = in.byte();
  m.coding_scheme = in.byte();
  if (!coding_of(m.coding_scheme, m.ud.coding)) return Fault::CodingScheme;
  m.timestamp = decode_timestamp(in.take(TIMESTAMP_OCTETS));
  return read_user_data(in, fo & FO_UDHI, m.ud);
}

Fault decode_submit(const std::string& octets, Submit& m, int tpdu_length) {
  m = Submit{};
  Reader in(octets);
  Fault fault = start(in, m.smsc, tpdu_length);
  if (fault != Fault::None) return fault;
  int fo = in.byte();
  if ((fo & MTI_MASK) != MTI_SUBMIT) return Fault::Type;
  m.reject_duplicates = fo & FO_RD;
  m.validity_format = (fo >> FO_VPF_SHIFT) & 3;
  m.status_report = fo & FO_SRR;
  m.reply_path = fo & FO_RP;
  if (!in.has(1)) return Fault::Length;
  m.reference = in.byte();
  if ((fault = read_address(in, m.destination)) != Fault::None) return fault;
  if (!in.has(2)) return Fault::Length;
  m.protocol = in.byte();
  m.coding_scheme = in.byte();
  if (!coding_of(m.coding_scheme, m.ud.coding)) return Fault::CodingScheme;
  // TP-VP: none, one octet (relative), or seven (enhanced, absolute).
  static const size_t VALIDITY_OCTETS[] = {0, 7, 1, 7};
  size_t validity = VALIDITY_OCTETS[m.validity_format];
  if (!in.has(validity)) return Fault::Length;
  m.validity = in.take(validity);
  return read_user_data(in, fo & FO_UDHI, m.ud);
}

// The service centre: the count of octets that follow, the type, the value.
std::string encode_smsc(const std::string& address) {
  if (address.empty()) return std::string(1, '\0');
  bool international = address[0] == '+';
  std::string digits = semi_octets(international ? address.substr(1) : address);
  return std::string(1, static_cast<char>(digits.size() + 1)) +
         static_cast<char>(international ? TOA_INTERNATIONAL : TOA_UNKNOWN) + digits;
}

size_t smsc_octets(const std::string& octets) {
  return octets.empty() ? 0 : 1 + static_cast<size_t>(static_cast<unsigned char>(octets[0]));
}

}  // namespace pdu
}  // namespace hwsim
