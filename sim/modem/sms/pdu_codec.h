// Short messages as the octets of 3GPP TS 23.040: the SMS-DELIVER and
// SMS-STATUS-REPORT that a module hands to the host in PDU mode, and the
// SMS-SUBMIT that the host
// hands to the module, each after the service centre's address as 27.005
// PDU mode carries it. Pure: bytes in, fields out, and back.
#pragma once

#include <string>
#include <vector>

namespace hwsim {
namespace pdu {

// The alphabet of the user data (TP-DCS).
enum class Coding { Gsm7, Data8, Ucs2 };

// A part of a concatenated message (user data header element 0x00 with an
// 8-bit reference, or 0x08 with a 16-bit one). total 0: not a part.
struct Concat {
  int reference = 0;
  int total = 0;
  int sequence = 0;
  bool wide_reference = false;
};

struct UserData {
  Coding coding = Coding::Gsm7;
  std::string text;    // UTF-8 for Gsm7 and Ucs2, the octets for Data8
  std::string header;  // the user data header's elements (without its length octet)
  Concat concat;       // found in, or put into, the header
};

struct Deliver {
  std::string smsc;       // "+" and digits, or digits; empty: none
  std::string sender;     // "+" and digits, digits, or letters (alphanumeric)
  std::string timestamp;  // yy/MM/dd,hh:mm:ss+zz (zone in quarter hours)
  int protocol = 0;       // TP-PID
  int coding_scheme = -1; // TP-DCS; -1: the plain one of ud.coding
  bool more_waiting = false;
  UserData ud;
};

struct Submit {
  std::string smsc;
  int reference = 0;       // TP-MR
  std::string destination;
  int protocol = 0;
  int coding_scheme = -1;
  int validity_format = 0; // TP-VPF: 0 none, 2 relative, 1 enhanced, 3 absolute
  std::string validity;    // its octets
  bool reject_duplicates = false;
  bool status_report = false;
  bool reply_path = false;
  UserData ud;
};

// Why a PDU was refused.
enum class Fault {
  None,
  Hex,           // not hex, or an odd count of digits
  Length,        // the octets do not match the length given, or run out
  Type,          // not the expected message type
  Address,       // an address too long or not of digits
  CodingScheme,  // compressed, or a reserved alphabet
  UserDataLength,
  Header,        // a user data header that does not fit its elements
};
const char* fault_name(Fault fault);

// The TP-DCS of a coding with no class and no compression.
int plain_coding_scheme(Coding coding);
// The alphabet a TP-DCS gives; false when it is compressed or reserved.
bool coding_of(int coding_scheme, Coding& coding);

// The most characters (septets for Gsm7, octets for Data8, UTF-16 units for
// Ucs2) of one message whose user data header takes header_octets (its
// length octet included; 0: none, 6: concatenation with an 8-bit reference).
size_t capacity(Coding coding, size_t header_octets);
constexpr size_t CONCAT_HEADER_OCTETS = 6;
// The alphabet a text needs: the 7-bit one if it holds every character,
// else UCS2.
Coding coding_for(const std::string& utf8);
// The text cut into the parts of a concatenated message (one part when it
// fits a single message). Gsm7 parts never split an escape from its
// character; Ucs2 parts never split a surrogate pair.
std::vector<std::string> split_text(const std::string& text, Coding coding);

// An SMS-STATUS-REPORT (TS 23.040, 9.2.2.3): what became of a SUBMIT
// that asked for one.
struct StatusReport {
  std::string smsc;
  int reference = 0;            // TP-MR of the SUBMIT
  std::string recipient;        // TP-RA
  std::string service_time;     // TP-SCTS: when the centre took the SUBMIT
  std::string discharge_time;   // TP-DT: when it was delivered
  int status = 0;               // TP-ST: 0 received by the recipient
};
constexpr int STATUS_REPORT_FIRST_OCTET = 0x06;  // TP-MTI 10, no more messages waiting

// Octets of the whole PDU (service centre address first).
std::string encode_status_report(const StatusReport& report);

// A cell broadcast page (TS 23.041, 9.4.1.2): serial number, message id,
// coding scheme (the 7-bit alphabet), page 1 of 1, and 82 octets of
// content: the text's first 93 septets, padded with CR.
constexpr size_t CBS_PAGE_OCTETS = 88;
constexpr size_t CBS_PAGE_SEPTETS = 93;
std::string encode_cell_broadcast(int serial, int message_id, const std::string& text);
// Octets of the whole PDU (service centre address first).
std::string encode_deliver(const Deliver& message);
std::string encode_submit(const Submit& message);
// Decodes octets; tpdu_length, when not negative, is the length that the
// host gave (the octets after the service centre address).
Fault decode_deliver(const std::string& octets, Deliver& message, int tpdu_length = -1);
Fault decode_submit(const std::string& octets, Submit& message, int tpdu_length = -1);

// Octets of the service centre address at the start of a PDU.
size_t smsc_octets(const std::string& octets);
// The service centre address as a PDU starts with it (one zero octet when
// empty: the module's own).
std::string encode_smsc(const std::string& address);

}  // namespace pdu
}  // namespace hwsim
