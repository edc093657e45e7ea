// The packet-data state: context definitions, their addresses, the text
// forms of PDP types and addresses.
#include "sim/modem/packet/pdp_contexts.h"

#include <cstdio>

namespace hwsim {
namespace {

// The module's own made-up network hands out addresses of a private range
// (10.64.0.0/16) and of the IPv6 documentation prefix 2001:db8::/32.
constexpr uint32_t NETWORK_IPV4_BASE = 0x0A400000u;  // 10.64.0.0
constexpr uint32_t IPV4_HOST_OFFSET = 10;            // the first cid's host number
constexpr uint8_t IPV6_PREFIX[] = {0x20, 0x01, 0x0D, 0xB8};

std::string upper(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

bool parse_pdp_type(const std::string& name, PdpType& type) {
  const std::string u = upper(name);
  if (u == "IP") {
    type = PdpType::Ip;
  } else if (u == "IPV6") {
    type = PdpType::Ipv6;
  } else if (u == "IPV4V6") {
    type = PdpType::Ipv4v6;
  } else {
    return false;
  }
  return true;
}

const char* pdp_type_name(PdpType type) {
  switch (type) {
    case PdpType::Ip: return "IP";
    case PdpType::Ipv6: return "IPV6";
    case PdpType::Ipv4v6: return "IPV4V6";
  }
  return "IP";
}

bool parse_ipv4(const std::string& text, uint32_t& address) {
  uint32_t value = 0;
  size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (pos >= text.size() || text[pos] != '.') return false;
      ++pos;
    }
    size_t start = pos;
    unsigned octet = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 3) {
      octet = octet * 10 + static_cast<unsigned>(text[pos] - '0');
      ++pos;
    }
    size_t digits = pos - start;
    if (digits == 0 || octet > 255 || (digits > 1 && text[start] == '0')) return false;
    value = (value << 8) | octet;
  }
  if (pos != text.size()) return false;
  address = value;
  return true;
}

std::string ipv4_text(uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", (address >> 24) & 0xFFu, (address >> 16) & 0xFFu,
                (address >> 8) & 0xFFu, address & 0xFFu);
  return text;
}

std::string ipv6_text(const Ipv6Address& address, bool colon_notation) {
  std::string out;
  char part[8];
  if (!colon_notation) {
    for (size_t i = 0; i < address.size(); ++i) {
      std::snprintf(part, sizeof part, "%s%u", i ? "." : "", static_cast<unsigned>(address[i]));
      out += part;
    }
    return out;
  }
  for (size_t i = 0; i < address.size(); i += 2) {
    unsigned group = (static_cast<unsigned>(address[i]) << 8) | address[i + 1];
    std::snprintf(part, sizeof part, "%s%X", i ? ":" : "", group);
    out += part;
  }
  return out;
}

void PacketData::reset() {
  contexts.clear();
  PdpContext first;
  first.cid = FIRST_CID;
  contexts[FIRST_CID] = first;
  attach_wanted = true;
  event_mode = 0;
  event_buffer = 0;
  ipv6_colon = false;
  link_reserved = false;
  held_events.clear();
}

PdpContext* PacketData::context(int cid) {
  auto found = contexts.find(cid);
  return found == contexts.end() ? nullptr : &found->second;
}

const PdpContext* PacketData::context(int cid) const {
  auto found = contexts.find(cid);
  return found == contexts.end() ? nullptr : &found->second;
}

bool PacketData::any_active() const {
  for (const auto& entry : contexts) {
    if (entry.second.active) return true;
  }
  return false;
}

uint32_t PacketData::network_ipv4(int cid) {
  return NETWORK_IPV4_BASE + IPV4_HOST_OFFSET + static_cast<uint32_t>(cid - FIRST_CID);
}

Ipv6Address PacketData::network_ipv6(int cid) {
  // 2001:db8:0:<cid>::1, a /64 of its own for each context.
  Ipv6Address a{};
  for (size_t i = 0; i < sizeof IPV6_PREFIX; ++i) a[i] = IPV6_PREFIX[i];
  a[6] = static_cast<uint8_t>((cid >> 8) & 0xFF);
  a[7] = static_cast<uint8_t>(cid & 0xFF);
  a[15] = 1;
  return a;
}

void PacketData::bring_up(PdpContext& c) const {
  c.active = true;
  c.ipv4 = 0;
  c.ipv6 = Ipv6Address{};
  if (carries_ipv4(c.type)) {
    uint32_t fixed = 0;
    c.ipv4 = !c.static_address.empty() && parse_ipv4(c.static_address, fixed) ? fixed
                                                                              : network_ipv4(c.cid);
  }
  if (carries_ipv6(c.type)) c.ipv6 = network_ipv6(c.cid);
}

void PacketData::take_down(PdpContext& c) const {
  c.active = false;
  c.ipv4 = 0;
  c.ipv6 = Ipv6Address{};
}

}  // namespace hwsim
