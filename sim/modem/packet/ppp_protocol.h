// The numbers of PPP (RFC 1661, RFC 1332, RFC 1334, RFC 1994, RFC 1877)
// and the taking apart of a frame's content: address and control (absent
// when compressed), the protocol (one octet when compressed), the packet.
// Pure.
#pragma once

#include <cstdint>
#include <string>

namespace hwsim {
namespace ppp {

constexpr uint8_t ALL_STATIONS = 0xff;  // the address field
constexpr uint8_t UI = 0x03;            // the control field: unnumbered information

// Protocol field values.
constexpr uint16_t PROTOCOL_IP = 0x0021;
constexpr uint16_t PROTOCOL_IPV6 = 0x0057;
constexpr uint16_t PROTOCOL_IPCP = 0x8021;
constexpr uint16_t PROTOCOL_IPV6CP = 0x8057;
constexpr uint16_t PROTOCOL_CCP = 0x80fd;
constexpr uint16_t PROTOCOL_LCP = 0xc021;
constexpr uint16_t PROTOCOL_PAP = 0xc023;
constexpr uint16_t PROTOCOL_CHAP = 0xc223;

// Codes of LCP and of the control protocols built like it (IPCP).
enum Code : uint8_t {
  CONFIGURE_REQUEST = 1,
  CONFIGURE_ACK = 2,
  CONFIGURE_NAK = 3,
  CONFIGURE_REJECT = 4,
  TERMINATE_REQUEST = 5,
  TERMINATE_ACK = 6,
  CODE_REJECT = 7,
  PROTOCOL_REJECT = 8,  // LCP only, from here on
  ECHO_REQUEST = 9,
  ECHO_REPLY = 10,
  DISCARD_REQUEST = 11,
};

// LCP configuration options.
enum LcpOption : uint8_t {
  LCP_MRU = 1,
  LCP_ACCM = 2,
  LCP_AUTH_PROTOCOL = 3,
  LCP_MAGIC_NUMBER = 5,
  LCP_PFC = 7,
  LCP_ACFC = 8,
};
constexpr uint8_t CHAP_MD5 = 5;  // the algorithm after CHAP's protocol in the option

// IPCP configuration options.
enum IpcpOption : uint8_t {
  IPCP_ADDRESSES = 1,
  IPCP_COMPRESSION = 2,
  IPCP_ADDRESS = 3,
  IPCP_PRIMARY_DNS = 129,
  IPCP_PRIMARY_NBNS = 130,
  IPCP_SECONDARY_DNS = 131,
  IPCP_SECONDARY_NBNS = 132,
};

// PAP and CHAP codes.
enum PapCode : uint8_t { PAP_REQUEST = 1, PAP_ACK = 2, PAP_NAK = 3 };
enum ChapCode : uint8_t { CHAP_CHALLENGE = 1, CHAP_RESPONSE = 2, CHAP_SUCCESS = 3, CHAP_FAILURE = 4 };

constexpr size_t HEADER_OCTETS = 4;   // code, identifier, length (of a control packet)
constexpr uint16_t DEFAULT_MRU = 1500;

// A frame's content taken apart. False when it is too short to hold a
// protocol, or the protocol's low octet is even (RFC 1661, 2).
struct Frame {
  uint16_t protocol = 0;
  std::string packet;  // what follows the protocol field
};
bool split_frame(const std::string& content, Frame& frame);

// "LCP", "IPCP", "IP", ... or the number in hex.
std::string protocol_name(uint16_t protocol);
// A line for a person: the protocol and, for the control protocols and the
// authentications, the code and identifier ("LCP Configure-Request id 1").
std::string describe(const Frame& frame);

}  // namespace ppp
}  // namespace hwsim
