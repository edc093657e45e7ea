// Big-endian fields of the network's packets (IP, UDP, DNS, PPP), read
// from and appended to byte strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace hwsim {

inline uint16_t get16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) << 8 | static_cast<uint8_t>(s[at + 1]));
}
inline uint32_t get32(const std::string& s, size_t at) {
  return static_cast<uint32_t>(get16(s, at)) << 16 | get16(s, at + 2);
}
inline void put16(std::string& s, uint16_t v) {
  s += static_cast<char>(v >> 8);
  s += static_cast<char>(v & 0xff);
}
inline void put32(std::string& s, uint32_t v) {
  put16(s, static_cast<uint16_t>(v >> 16));
  put16(s, static_cast<uint16_t>(v & 0xffff));
}

}  // namespace hwsim
