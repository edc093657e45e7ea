// Taking a PPP frame's content apart, and naming what it carries.
#include "sim/modem/packet/ppp_protocol.h"

#include <cstdio>

namespace hwsim {
namespace ppp {

// The position `at` moves past each field found. The octets ff 03 c0 21 01 give protocol 0xc021
// and a packet starting at 01; a compressed 21 45 gives 0x0021 and a packet starting at 45.
// `frame` is written only on success, so a false return leaves the caller's values as they were.
bool split_frame(const std::string& content, Frame& frame) {
  size_t at = 0;
  if (content.size() >= 2 && static_cast<uint8_t>(content[0]) == ALL_STATIONS &&
      static_cast<uint8_t>(content[1]) == UI) {
    at = 2;  // address and control are there (they may be left out once ACFC is agreed)
  }
  if (at >= content.size()) return false;
  // The cast keeps an octet of 0x80 or more from being sign-extended where char is signed.
  uint16_t protocol = static_cast<uint8_t>(content[at++]);
  if ((protocol & 1) == 0) {
    // The field's first octet is even: the protocol takes two.
    if (at >= content.size()) return false;
    protocol = static_cast<uint16_t>(protocol << 8 | static_cast<uint8_t>(content[at++]));
  }
  // A one-octet protocol is odd already, so this turns away only the two-octet form, such as 80
  // 20.
  if ((protocol & 1) == 0) return false;
  frame.protocol = protocol;
  // `at` may equal the size here: substr then gives an empty packet, and the frame still counts as
  // good.
  frame.packet = content.substr(at);
  return true;
}

std::string protocol_name(uint16_t protocol) {
  switch (protocol) {
    case PROTOCOL_IP: return "IP";
    case PROTOCOL_IPV6: return "IPv6";
    case PROTOCOL_IPCP: return "IPCP";
    case PROTOCOL_IPV6CP: return "IPv6CP";
    case PROTOCOL_CCP: return "CCP";
    case PROTOCOL_LCP: return "LCP";
    case PROTOCOL_PAP: return "PAP";
    case PROTOCOL_CHAP: return "CHAP";
    default: break;
  }
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%04x", protocol);
  return hex;
}

namespace {

const char* control_code_name(uint8_t code, bool lcp) {
  static const char* const NAMES[] = {nullptr,          "Configure-Request", "Configure-Ack",
                                      "Configure-Nak",  "Configure-Reject",  "Terminate-Request",
                                      "Terminate-Ack",  "Code-Reject",       "Protocol-Reject",
                                      "Echo-Request",   "Echo-Reply",        "Discard-Request"};
  // Codes 8 to 11 have names in LCP only; code 9 under IPCP gives nullptr, which describe() prints
  // as "code 9".
  uint8_t last = lcp ? DISCARD_REQUEST : CODE_REJECT;
  return code >= CONFIGURE_REQUEST && code <= last ? NAMES[code] : nullptr;
}

// Any protocol other than PAP is read as CHAP, so the caller must pass one of the two.
const char* auth_code_name(uint16_t protocol, uint8_t code) {
  if (protocol == PROTOCOL_PAP) {
    static const char* const PAP[] = {nullptr, "Authenticate-Request", "Authenticate-Ack",
                                      "Authenticate-Nak"};
    return code >= PAP_REQUEST && code <= PAP_NAK ? PAP[code] : nullptr;
  }
  static const char* const CHAP[] = {nullptr, "Challenge", "Response", "Success", "Failure"};
  return code >= CHAP_CHALLENGE && code <= CHAP_FAILURE ? CHAP[code] : nullptr;
}

}  // namespace

std::string describe(const Frame& frame) {
  std::string text = protocol_name(frame.protocol);
  bool control = frame.protocol == PROTOCOL_LCP || frame.protocol == PROTOCOL_IPCP ||
                 frame.protocol == PROTOCOL_IPV6CP || frame.protocol == PROTOCOL_CCP;
  bool auth = frame.protocol == PROTOCOL_PAP || frame.protocol == PROTOCOL_CHAP;
  if (!control && !auth) return text + " " + std::to_string(frame.packet.size()) + " octets";
  // Code and identifier are read below without further checks, so both octets must be there. The
  // packet's length field is not looked at.
  if (frame.packet.size() < 2) return text + " (too short)";
  uint8_t code = static_cast<uint8_t>(frame.packet[0]);
  const char* name = control ? control_code_name(code, frame.protocol == PROTOCOL_LCP)
                             : auth_code_name(frame.protocol, code);
  text += " ";
  // A null name must not reach the string, so an unknown code is shown by its number.
  text += name ? name : "code " + std::to_string(code);
  text += " id " + std::to_string(static_cast<uint8_t>(frame.packet[1]));
  return text;
}

}  // namespace ppp
}  // namespace hwsim
