// RFC 1662, 4 (octet-stuffed framing) and appendix C (the FCS-16).
#include "sim/modem/packet/hdlc_framing.h"

#include <array>

namespace hwsim {
namespace hdlc {
namespace {

// x^16 + x^12 + x^5 + 1, bits taken least significant first.
constexpr uint16_t FCS_POLYNOMIAL_REVERSED = 0x8408;
constexpr unsigned ASYNC_CONTROL_LIMIT = 0x20;  // the map covers 0x00 .. 0x1f

constexpr std::array<uint16_t, 256> make_table() {
  std::array<uint16_t, 256> table{};
  for (unsigned b = 0; b < 256; ++b) {
    uint16_t v = static_cast<uint16_t>(b);
    for (int i = 0; i < 8; ++i) v = (v & 1) ? static_cast<uint16_t>((v >> 1) ^ FCS_POLYNOMIAL_REVERSED) : static_cast<uint16_t>(v >> 1);
    table[b] = v;
  }
  return table;
}
constexpr std::array<uint16_t, 256> FCS_TABLE = make_table();

bool must_escape(uint8_t byte, uint32_t accm) {
  if (byte == FLAG || byte == CONTROL_ESCAPE) return true;
  return byte < ASYNC_CONTROL_LIMIT && (accm >> byte) & 1;
}

void put(std::string& out, uint8_t byte, uint32_t accm) {
  if (must_escape(byte, accm)) {
    out += static_cast<char>(CONTROL_ESCAPE);
    out += static_cast<char>(byte ^ ESCAPE_BIT);
  } else {
    out += static_cast<char>(byte);
  }
}

}  // namespace

uint16_t fcs16(uint16_t fcs, const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) fcs = static_cast<uint16_t>((fcs >> 8) ^ FCS_TABLE[(fcs ^ bytes[i]) & 0xff]);
  return fcs;
}

uint16_t fcs16(const std::string& bytes) {
  return fcs16(FCS_INITIAL, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::string encode(const std::string& content, uint32_t accm) {
  std::string out;
  out.reserve(content.size() * 2 + 8);
  out += static_cast<char>(FLAG);
  for (char c : content) put(out, static_cast<uint8_t>(c), accm);
  // The ones' complement of the FCS, least significant octet first.
  uint16_t fcs = static_cast<uint16_t>(~fcs16(content));
  put(out, static_cast<uint8_t>(fcs & 0xff), accm);
  put(out, static_cast<uint8_t>(fcs >> 8), accm);
  out += static_cast<char>(FLAG);
  return out;
}

bool Deframer::feed(uint8_t byte) {
  if (byte == FLAG) {
    bool good = false;
    if (started_ && !buffer_.empty()) {
      if (escaped_ || overlong_ || buffer_.size() <= FCS_OCTETS || fcs16(buffer_) != FCS_GOOD) {
        ++dropped_;
      } else {
        frame_.assign(buffer_, 0, buffer_.size() - FCS_OCTETS);
        good = true;
      }
    }
    started_ = true;
    escaped_ = false;
    overlong_ = false;
    buffer_.clear();
    return good;
  }
  if (!started_) return false;
  if (byte == CONTROL_ESCAPE) {
    escaped_ = true;
    return false;
  }
  if (escaped_) {
    byte ^= ESCAPE_BIT;
    escaped_ = false;
  }
  if (buffer_.size() >= limit_ + FCS_OCTETS) {
    overlong_ = true;
  } else {
    buffer_ += static_cast<char>(byte);
  }
  return false;
}

void Deframer::reset() {
  started_ = false;
  escaped_ = false;
  overlong_ = false;
  buffer_.clear();
  frame_.clear();
}

}  // namespace hdlc
}  // namespace hwsim
