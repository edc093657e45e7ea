// The module's packet-data side as state: the PDP contexts the host
// defines (+CGDCONT), their QoS profiles and credentials, whether they are
// active and with which addresses, the wish to be attached, and the +CGEV
// reports held back as +CGEREP says. Pure: it knows no AT commands; the
// commands are in commands/packet.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace hwsim {

constexpr int FIRST_CID = 1;
constexpr int LAST_CID = 16;
constexpr size_t APN_LENGTH = 100;         // octets of an access point name
constexpr size_t CREDENTIAL_LENGTH = 64;   // of a user name or password (+CGAUTH)
constexpr size_t HELD_EVENTS = 32;         // +CGEV reports a buffer holds; older ones are dropped

enum class PdpType { Ip, Ipv6, Ipv4v6 };
// "IP", "IPV6", "IPV4V6" in any case; false for any other.
bool parse_pdp_type(const std::string& name, PdpType& type);
const char* pdp_type_name(PdpType type);
inline bool carries_ipv4(PdpType t) { return t != PdpType::Ipv6; }
inline bool carries_ipv6(PdpType t) { return t != PdpType::Ip; }

using Ipv6Address = std::array<uint8_t, 16>;
// a.b.c.d, each 0..255 without leading zeros beyond one digit.
bool parse_ipv4(const std::string& text, uint32_t& address);
std::string ipv4_text(uint32_t address);
// As +CGPIAF says: dotted (16 decimal octets) or colon notation (eight
// groups of hex, leading zeros omitted, no compression).
std::string ipv6_text(const Ipv6Address& address, bool colon_notation);

// Release 97 QoS (+CGQREQ, +CGQMIN): 0 everywhere is the subscribed value.
struct QosProfile {
  int precedence = 0;   // 0..3
  int delay = 0;        // 0..4
  int reliability = 0;  // 0..5
  int peak = 0;         // 0..9
  int mean = 0;         // 0..18, 31
  bool operator==(const QosProfile& o) const {
    return precedence == o.precedence && delay == o.delay && reliability == o.reliability &&
           peak == o.peak && mean == o.mean;
  }
};

enum class AuthProtocol { None = 0, Pap = 1, Chap = 2 };

struct PdpContext {
  int cid = FIRST_CID;
  PdpType type = PdpType::Ip;
  std::string apn;
  std::string static_address;    // as defined; empty: the network gives one
  int data_compression = 0;      // <d_comp>: 0 off, 1 on
  int header_compression = 0;    // <h_comp>: 0 off, 1 on
  QosProfile qos_requested, qos_minimum;
  AuthProtocol auth = AuthProtocol::None;
  std::string user, password;
  bool active = false;
  uint32_t ipv4 = 0;             // while active and carrying IPv4
  Ipv6Address ipv6{};            // while active and carrying IPv6
};

struct PacketData {
  PacketData() { reset(); }
  // As after power-on: context 1 defined for IP with an empty APN (the
  // network's default), nothing active, attach wanted.
  void reset();

  PdpContext* context(int cid);
  const PdpContext* context(int cid) const;
  bool any_active() const;
  // The addresses the network gives a context of this cid when it comes up
  // (a static IPv4 address of its definition wins).
  static uint32_t network_ipv4(int cid);
  static Ipv6Address network_ipv6(int cid);
  // Sets the addresses of an activation and marks it active.
  void bring_up(PdpContext& context) const;
  void take_down(PdpContext& context) const;

  std::map<int, PdpContext> contexts;  // by cid
  bool attach_wanted = true;           // +CGATT: the module attaches once registered
  int event_mode = 0;                  // +CGEREP <mode>: 0 held, 1 and 2 sent
  int event_buffer = 0;                // +CGEREP <bfr>
  bool ipv6_colon = false;             // +CGPIAF: colon notation
  // The line is in on-line data mode: with +CGEREP mode 1 reports are
  // dropped, with mode 2 held until flush_packet_events().
  bool link_reserved = false;
  std::vector<std::string> held_events;
};

}  // namespace hwsim
