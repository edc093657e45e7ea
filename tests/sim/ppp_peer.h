// A host's PPP of the tests' own, written from the RFCs apart from the
// module's: it frames and unframes, and brings a link up step by step as
// pppd does (LCP, PAP or CHAP, IPCP asking for its address and DNS), over
// any way to the module (a session of its own, or the module's line).
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sim/modem/packet/hdlc_framing.h"
#include "sim/modem/packet/md5.h"
#include "sim/modem/packet/name_server.h"
#include "sim/modem/packet/ppp_protocol.h"

namespace hwsim {
namespace peer {

inline std::string be16(uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xff)}; }
inline std::string be32(uint32_t v) { return be16(static_cast<uint16_t>(v >> 16)) + be16(static_cast<uint16_t>(v)); }
inline uint16_t get16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s.at(at)) << 8 | static_cast<uint8_t>(s.at(at + 1)));
}
inline uint32_t get32(const std::string& s, size_t at) { return uint32_t{get16(s, at)} << 16 | get16(s, at + 2); }

// An IPv4 packet from one address to another, its header checksummed.
inline std::string ipv4(uint8_t protocol, uint32_t from, uint32_t to, const std::string& payload) {
  std::string h = std::string("\x45\x00", 2) + be16(static_cast<uint16_t>(20 + payload.size())) +
                  std::string("\x00\x01\x40\x00\x40", 5) + static_cast<char>(protocol) + std::string(2, '\0') +
                  be32(from) + be32(to);
  uint16_t sum = internet_checksum(h);
  h[10] = static_cast<char>(sum >> 8);
  h[11] = static_cast<char>(sum & 0xff);
  return h + payload;
}

// A UDP datagram in its IPv4 packet, checksummed with the pseudo header.
inline std::string udp(uint32_t from, uint32_t to, uint16_t from_port, uint16_t to_port, const std::string& data) {
  std::string u = be16(from_port) + be16(to_port) + be16(static_cast<uint16_t>(8 + data.size())) +
                  std::string(2, '\0') + data;
  uint32_t pseudo = (from >> 16) + (from & 0xffff) + (to >> 16) + (to & 0xffff) + 17 + static_cast<uint32_t>(u.size());
  uint16_t sum = internet_checksum(u, pseudo);
  u[6] = static_cast<char>(sum >> 8);
  u[7] = static_cast<char>(sum & 0xff);
  return ipv4(17, from, to, u);
}

// A UDP server on the loopback, at a port the kernel chooses (port), whose
// receives give up after 10 s: the far end of a datagram sent through the
// module's network. -1 when it cannot be made.
inline int loopback_udp_server(uint16_t& port) {
  int server = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof bound;
  if (server < 0 || bind(server, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0 ||
      getsockname(server, reinterpret_cast<sockaddr*>(&bound), &size) != 0) {
    if (server >= 0) close(server);
    return -1;
  }
  timeval wait{10, 0};
  setsockopt(server, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  port = ntohs(bound.sin_port);
  return server;
}

inline std::string option(uint8_t type, const std::string& data) {
  return std::string(1, static_cast<char>(type)) + static_cast<char>(data.size() + 2) + data;
}
inline std::string control(uint8_t code, uint8_t id, const std::string& data) {
  return std::string(1, static_cast<char>(code)) + static_cast<char>(id) + be16(static_cast<uint16_t>(data.size() + 4)) + data;
}
// A whole frame for the line: address, control, the protocol in two octets,
// every control character escaped.
inline std::string frame(uint16_t protocol, const std::string& packet) {
  return hdlc::encode(std::string("\xff\x03", 2) + be16(protocol) + packet, hdlc::ACCM_ALL);
}

// The options of a control packet's data, by type (the last one of a type).
inline std::map<uint8_t, std::string> options_of(const std::string& data) {
  std::map<uint8_t, std::string> out;
  size_t at = 0;
  while (at + 2 <= data.size()) {
    uint8_t length = static_cast<uint8_t>(data[at + 1]);
    if (length < 2 || at + length > data.size()) break;
    out[static_cast<uint8_t>(data[at])] = data.substr(at + 2, length - 2);
    at += length;
  }
  return out;
}

struct Packet {
  uint16_t protocol;
  uint8_t code, id;
  std::string data;  // after the header; the whole packet for IP
};

// What the host got at the end of the link's set-up.
struct Link {
  uint32_t address = 0, dns1 = 0, dns2 = 0, gateway = 0;
  uint16_t auth = 0;  // the protocol the module asked for; 0: none
};

class Peer {
 public:
  // exchange: bytes to the module, and whatever it has sent back by now.
  explicit Peer(std::function<std::string(const std::string&)> exchange) : exchange_(std::move(exchange)) {}

  void send(uint16_t protocol, const std::string& packet) { take(exchange_(frame(protocol, packet))); }
  void send_raw(const std::string& bytes) { take(exchange_(bytes)); }
  void take(const std::string& bytes) {
    for (char c : bytes) {
      if (!deframer_.feed(static_cast<uint8_t>(c))) continue;
      ppp::Frame f;
      if (!ppp::split_frame(deframer_.frame(), f)) continue;
      Packet p{f.protocol, 0, 0, f.packet};
      if (f.protocol != ppp::PROTOCOL_IP && f.packet.size() >= 4) {
        p.code = static_cast<uint8_t>(f.packet[0]);
        p.id = static_cast<uint8_t>(f.packet[1]);
        p.data = f.packet.substr(4, get16(f.packet, 2) - 4);
      }
      got_.push_back(p);
    }
  }
  // The first packet come of protocol (and code, unless 0), taken off the
  // queue; asks the module again a few times before it gives up.
  bool expect(uint16_t protocol, uint8_t code, Packet& out) {
    for (int attempt = 0; attempt < 50; ++attempt) {
      for (auto it = got_.begin(); it != got_.end(); ++it) {
        if (it->protocol == protocol && (code == 0 || it->code == code)) {
          out = *it;
          got_.erase(it);
          return true;
        }
      }
      take(exchange_(""));
    }
    return false;
  }
  std::deque<Packet>& queue() { return got_; }

  // LCP both ways (the host's request first, as pppd sends it once it has
  // the port), authentication as the module asks, IPCP with the address and
  // DNS servers the module gives.
  ::testing::AssertionResult open(Link& link, const std::string& user = "web", const std::string& password = "web",
                                  uint16_t mru = 1500) {
    send(ppp::PROTOCOL_LCP, control(ppp::CONFIGURE_REQUEST, 1,
                                    option(ppp::LCP_MRU, be16(mru)) + option(ppp::LCP_ACCM, be32(0)) +
                                        option(ppp::LCP_MAGIC_NUMBER, be32(MAGIC)) + option(ppp::LCP_PFC, "") +
                                        option(ppp::LCP_ACFC, "")));
    Packet request;
    if (!expect(ppp::PROTOCOL_LCP, ppp::CONFIGURE_REQUEST, request)) return ::testing::AssertionFailure() << "no LCP request";
    auto asked = options_of(request.data);
    if (asked.count(ppp::LCP_AUTH_PROTOCOL)) link.auth = get16(asked[ppp::LCP_AUTH_PROTOCOL], 0);
    send(ppp::PROTOCOL_LCP, control(ppp::CONFIGURE_ACK, request.id, request.data));
    Packet ack;
    if (!expect(ppp::PROTOCOL_LCP, ppp::CONFIGURE_ACK, ack) || ack.id != 1) {
      return ::testing::AssertionFailure() << "our LCP request not acked";
    }
    if (link.auth == ppp::PROTOCOL_PAP) {
      send(ppp::PROTOCOL_PAP, control(ppp::PAP_REQUEST, 7, std::string(1, static_cast<char>(user.size())) + user +
                                                             static_cast<char>(password.size()) + password));
      Packet answer;
      if (!expect(ppp::PROTOCOL_PAP, 0, answer) || answer.code != ppp::PAP_ACK) {
        return ::testing::AssertionFailure() << "PAP refused";
      }
    } else if (link.auth == ppp::PROTOCOL_CHAP) {
      Packet challenge;
      if (!expect(ppp::PROTOCOL_CHAP, ppp::CHAP_CHALLENGE, challenge)) return ::testing::AssertionFailure() << "no challenge";
      std::string value = challenge.data.substr(1, static_cast<uint8_t>(challenge.data[0]));
      std::string response = md5(std::string(1, static_cast<char>(challenge.id)) + password + value);
      send(ppp::PROTOCOL_CHAP, control(ppp::CHAP_RESPONSE, challenge.id, std::string(1, 16) + response + user));
      Packet answer;
      if (!expect(ppp::PROTOCOL_CHAP, 0, answer) || answer.code != ppp::CHAP_SUCCESS) {
        return ::testing::AssertionFailure() << "CHAP refused";
      }
    }
    Packet ipcp;
    if (!expect(ppp::PROTOCOL_IPCP, ppp::CONFIGURE_REQUEST, ipcp)) return ::testing::AssertionFailure() << "no IPCP request";
    link.gateway = get32(options_of(ipcp.data)[ppp::IPCP_ADDRESS], 0);
    send(ppp::PROTOCOL_IPCP, control(ppp::CONFIGURE_ACK, ipcp.id, ipcp.data));
    auto ask = [&](uint8_t id, uint32_t a, uint32_t d1, uint32_t d2) {
      send(ppp::PROTOCOL_IPCP, control(ppp::CONFIGURE_REQUEST, id,
                                       option(ppp::IPCP_ADDRESS, be32(a)) + option(ppp::IPCP_PRIMARY_DNS, be32(d1)) +
                                           option(ppp::IPCP_SECONDARY_DNS, be32(d2))));
    };
    ask(1, 0, 0, 0);
    Packet nak;
    if (!expect(ppp::PROTOCOL_IPCP, ppp::CONFIGURE_NAK, nak)) return ::testing::AssertionFailure() << "no IPCP Nak";
    auto given = options_of(nak.data);
    link.address = get32(given[ppp::IPCP_ADDRESS], 0);
    link.dns1 = get32(given[ppp::IPCP_PRIMARY_DNS], 0);
    link.dns2 = get32(given[ppp::IPCP_SECONDARY_DNS], 0);
    ask(2, link.address, link.dns1, link.dns2);
    Packet done;
    if (!expect(ppp::PROTOCOL_IPCP, ppp::CONFIGURE_ACK, done) || done.id != 2) {
      return ::testing::AssertionFailure() << "IPCP not acked";
    }
    return ::testing::AssertionSuccess();
  }

  static constexpr uint32_t MAGIC = 0x11223344;

 private:
  std::function<std::string(const std::string&)> exchange_;
  hdlc::Deframer deframer_;
  std::deque<Packet> got_;
};

}  // namespace peer
}  // namespace hwsim
