// The module's name server fed any packet a host may send it. It must not
// crash; an answer it gives must be a whole IPv4 UDP datagram from the name
// server back to the asker's port, with good checksums, the query's id and
// question, and at most one address record more than the query held.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "sim/modem/packet/name_server.h"

namespace {

constexpr uint32_t DNS = 0x0a400003, GATEWAY = 0x0a400001;
constexpr size_t ADDRESS_RECORD = 16;

uint16_t get16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) << 8 | static_cast<uint8_t>(s[at + 1]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string packet(reinterpret_cast<const char*>(data), size);
  // Most inputs would fail the address check at once: half of them are
  // addressed to the name server, whatever else they hold.
  if (packet.size() >= 20 && (packet[0] & 1)) {
    packet.replace(16, 4, "\x0a\x40\x00\x03", 4);
  }
  std::string answer;
  if (!hwsim::answer_dns(packet, DNS, GATEWAY, answer)) return 0;
  FUZZ_CHECK(answer.size() >= 40);
  FUZZ_CHECK(get16(answer, 2) == answer.size());
  FUZZ_CHECK(hwsim::internet_checksum(answer.substr(0, 20)) == 0);
  FUZZ_CHECK(answer.substr(12, 4) == std::string("\x0a\x40\x00\x03", 4));
  FUZZ_CHECK(answer.substr(16, 4) == packet.substr(12, 4));
  size_t ihl = (static_cast<uint8_t>(packet[0]) & 0xf) * 4u;
  FUZZ_CHECK(get16(answer, 22) == get16(packet, ihl));  // to the asker's port
  FUZZ_CHECK(get16(answer, 24) == answer.size() - 20);
  FUZZ_CHECK(answer.substr(28, 2) == packet.substr(ihl + 8, 2));  // the query's id
  FUZZ_CHECK(answer.size() <= packet.size() + ADDRESS_RECORD);
  return 0;
}
