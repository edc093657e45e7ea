// The name server of the module's network: it knows a few names of its own
// (the gateway's), answers "no such name" for every other one, and asks
// nobody else. Pure: an IPv4 packet in, the answer packet out.
#pragma once

#include <cstdint>
#include <string>

namespace hwsim {

constexpr uint16_t DNS_PORT = 53;
// The names it knows, each the gateway's address.
extern const char* const MODULE_DNS_NAMES[];

// When packet is a UDP datagram to dns_address port 53 holding a query,
// true with the IPv4 packet of the answer (from dns_address to the asker).
// The names it knows are answered with gateway for type A (and any), and
// with no records for other types; other names with NXDOMAIN.
bool answer_dns(const std::string& packet, uint32_t dns_address, uint32_t gateway,
                std::string& answer);

// The Internet checksum (RFC 1071) of bytes, continued from sum.
uint16_t internet_checksum(const std::string& bytes, uint32_t sum = 0);

}  // namespace hwsim
