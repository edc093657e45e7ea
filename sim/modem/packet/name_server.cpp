// A small authoritative name server (RFC 1035, 4.1) behind the module's
// network, over IPv4 (RFC 791) and UDP (RFC 768).
#include "sim/modem/packet/name_server.h"
#include "sim/modem/packet/network_order.h"

#include <cctype>

namespace hwsim {

const char* const MODULE_DNS_NAMES[] = {"gateway.hwsim", "www.hwsim", nullptr};

namespace {

constexpr uint8_t IPV4_VERSION = 4;
constexpr size_t IPV4_HEADER = 20;
constexpr uint8_t PROTOCOL_UDP = 17;
constexpr size_t UDP_HEADER = 8;
constexpr size_t DNS_HEADER = 12;
constexpr uint8_t TTL = 64;
constexpr uint16_t DONT_FRAGMENT = 0x4000;
constexpr uint16_t FRAGMENT_BITS = 0x3fff;  // more-fragments and the offset
constexpr uint16_t TYPE_A = 1;
constexpr uint16_t TYPE_ANY = 255;
constexpr uint16_t CLASS_IN = 1;
constexpr uint16_t FLAG_RESPONSE = 0x8000;
constexpr uint16_t FLAG_AUTHORITATIVE = 0x0400;
constexpr uint16_t FLAG_RECURSION_DESIRED = 0x0100;
constexpr uint16_t OPCODE_MASK = 0x7800;
constexpr uint16_t RCODE_NXDOMAIN = 3;
constexpr uint16_t NAME_POINTER_TO_QUESTION = 0xc00c;
constexpr uint32_t ANSWER_TTL_S = 300;
constexpr size_t LARGEST_LABEL = 63;


bool known(const std::string& name) {
  for (const char* const* n = MODULE_DNS_NAMES; *n; ++n) {
    if (name == *n) return true;
  }
  return false;
}

}  // namespace

uint16_t internet_checksum(const std::string& bytes, uint32_t sum) {
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) sum += get16(bytes, i);
  if (bytes.size() % 2) sum += static_cast<uint32_t>(static_cast<uint8_t>(bytes.back())) << 8;
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

bool answer_dns(const std::string& packet, uint32_t dns_address, uint32_t gateway,
                std::string& answer) {
  if (packet.size() < IPV4_HEADER || static_cast<uint8_t>(packet[0]) >> 4 != IPV4_VERSION) return false;
  size_t ihl = (static_cast<uint8_t>(packet[0]) & 0xf) * 4u;
  size_t total = get16(packet, 2);
  if (ihl < IPV4_HEADER || total > packet.size() || total < ihl + UDP_HEADER) return false;
  if (static_cast<uint8_t>(packet[9]) != PROTOCOL_UDP || get32(packet, 16) != dns_address) return false;
  if (get16(packet, 6) & FRAGMENT_BITS) return false;
  uint32_t asker = get32(packet, 12);
  std::string udp = packet.substr(ihl, total - ihl);
  if (get16(udp, 2) != DNS_PORT || get16(udp, 4) > udp.size() || get16(udp, 4) < UDP_HEADER) return false;
  uint16_t asker_port = get16(udp, 0);
  std::string query = udp.substr(UDP_HEADER, get16(udp, 4) - UDP_HEADER);
  if (query.size() < DNS_HEADER) return false;
  uint16_t flags = get16(query, 2);
  if ((flags & FLAG_RESPONSE) || (flags & OPCODE_MASK) || get16(query, 4) != 1) return false;

  // The one question: its name, label by label, then its type and class.
  std::string name;
  size_t at = DNS_HEADER;
  for (;;) {
    if (at >= query.size()) return false;
    size_t length = static_cast<uint8_t>(query[at++]);
    if (length == 0) break;
    if (length > LARGEST_LABEL || at + length > query.size()) return false;
    if (!name.empty()) name += '.';
    for (size_t i = 0; i < length; ++i) {
      name += static_cast<char>(std::tolower(static_cast<unsigned char>(query[at + i])));
    }
    at += length;
  }
  if (at + 4 > query.size()) return false;
  uint16_t type = get16(query, at);
  uint16_t klass = get16(query, at + 2);
  std::string question = query.substr(DNS_HEADER, at + 4 - DNS_HEADER);

  bool found = known(name);
  bool with_address = found && (type == TYPE_A || type == TYPE_ANY) && klass == CLASS_IN;
  std::string dns;
  put16(dns, get16(query, 0));
  put16(dns, static_cast<uint16_t>(FLAG_RESPONSE | FLAG_AUTHORITATIVE | (flags & FLAG_RECURSION_DESIRED) |
                                   (found ? 0 : RCODE_NXDOMAIN)));
  put16(dns, 1);
  put16(dns, with_address ? 1 : 0);
  put16(dns, 0);
  put16(dns, 0);
  dns += question;
  if (with_address) {
    put16(dns, NAME_POINTER_TO_QUESTION);
    put16(dns, TYPE_A);
    put16(dns, CLASS_IN);
    put32(dns, ANSWER_TTL_S);
    put16(dns, 4);
    put32(dns, gateway);
  }

  std::string reply_udp;
  put16(reply_udp, DNS_PORT);
  put16(reply_udp, asker_port);
  put16(reply_udp, static_cast<uint16_t>(UDP_HEADER + dns.size()));
  put16(reply_udp, 0);
  reply_udp += dns;
  // The checksum over the pseudo-header (addresses, protocol, length) too.
  uint32_t pseudo = (dns_address >> 16) + (dns_address & 0xffff) + (asker >> 16) + (asker & 0xffff) +
                    PROTOCOL_UDP + static_cast<uint32_t>(reply_udp.size());
  uint16_t udp_sum = internet_checksum(reply_udp, pseudo);
  if (udp_sum == 0) udp_sum = 0xffff;  // 0 would mean "no checksum"
  reply_udp[6] = static_cast<char>(udp_sum >> 8);
  reply_udp[7] = static_cast<char>(udp_sum & 0xff);

  answer.clear();
  answer += static_cast<char>(IPV4_VERSION << 4 | IPV4_HEADER / 4);
  answer += '\0';
  put16(answer, static_cast<uint16_t>(IPV4_HEADER + reply_udp.size()));
  put16(answer, 0);
  put16(answer, DONT_FRAGMENT);
  answer += static_cast<char>(TTL);
  answer += static_cast<char>(PROTOCOL_UDP);
  put16(answer, 0);
  put32(answer, dns_address);
  put32(answer, asker);
  uint16_t header_sum = internet_checksum(answer);
  answer[10] = static_cast<char>(header_sum >> 8);
  answer[11] = static_cast<char>(header_sum & 0xff);
  answer += reply_udp;
  return true;
}

}  // namespace hwsim
