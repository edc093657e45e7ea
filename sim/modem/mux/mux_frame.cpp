// Frames and control messages of the basic option.
#include "sim/modem/mux/mux_frame.h"

#include <algorithm>
#include <array>
#include <utility>

namespace hwsim {
namespace mux {
namespace {

constexpr uint8_t CRC_POLYNOMIAL = 0xE0;  // x^8 + x^2 + x + 1, least significant bit first
constexpr uint8_t CRC_START = 0xFF;
constexpr uint8_t CRC_GOOD = 0xCF;        // what the receiver's CRC over the octets and the FCS leaves
constexpr size_t ONE_OCTET_LENGTH = 127;

const std::array<uint8_t, 256>& crc_table() {
  static const std::array<uint8_t, 256> table = [] {
    std::array<uint8_t, 256> t{};
    for (unsigned i = 0; i < t.size(); ++i) {
      uint8_t crc = static_cast<uint8_t>(i);
      for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint8_t>((crc >> 1) ^ CRC_POLYNOMIAL) : crc >> 1;
      t[i] = crc;
    }
    return t;
  }();
  return table;
}

// The CRC over size octets, going on from c: a frame's check runs over
// parts of its body without copying them out.
uint8_t crc(const char* octets, size_t size, uint8_t c = CRC_START) {
  const std::array<uint8_t, 256>& table = crc_table();
  for (size_t i = 0; i < size; ++i) c = table[c ^ static_cast<uint8_t>(octets[i])];
  return c;
}

uint8_t crc(const std::string& octets) { return crc(octets.data(), octets.size()); }

bool known_type(uint8_t type) {
  return type == SABM || type == UA || type == DM || type == DISC || type == UIH || type == UI;
}

// A length as the frame and the control messages write it: one octet with
// EA set up to 127, else two.
std::string length_octets(size_t length) {
  if (length <= ONE_OCTET_LENGTH) return std::string(1, static_cast<char>((length << 1) | EA));
  return std::string(1, static_cast<char>((length << 1) & 0xFE)) + static_cast<char>((length >> 7) & 0xFF);
}

// Reads a length at pos; false when the octets run out.
bool read_length(const std::string& octets, size_t& pos, size_t& length) {
  if (pos >= octets.size()) return false;
  uint8_t first = static_cast<uint8_t>(octets[pos++]);
  length = first >> 1;
  if (first & EA) return true;
  if (pos >= octets.size()) return false;
  length |= static_cast<size_t>(static_cast<uint8_t>(octets[pos++])) << 7;
  return true;
}

}  // namespace

uint8_t fcs(const std::string& octets) { return static_cast<uint8_t>(0xFF - crc(octets)); }

std::string encode(const Frame& f) {
  std::string information = f.information.substr(0, MOST_INFORMATION);
  std::string head;
  head += static_cast<char>(((f.dlci & LAST_DLCI) << 2) | (f.command_response ? CR : 0) | EA);
  head += static_cast<char>(f.type | (f.poll_final ? PF : 0));
  head += length_octets(information.size());
  uint8_t covered = crc(head);
  if (f.type != UIH) covered = crc(information.data(), information.size(), covered);
  uint8_t check = static_cast<uint8_t>(~covered);  // the FCS: the CRC's ones' complement
  return std::string(1, static_cast<char>(FLAG)) + head + information + static_cast<char>(check) +
         static_cast<char>(FLAG);
}

// The basic option has no transparency: the information and the FCS may
// hold the flag's value, so the length, not the next flag, says where a
// frame ends; the flag after it must be there.
std::vector<Frame> Decoder::feed(const std::string& octets) {
  out_.clear();
  for (size_t i = 0; i < octets.size(); ++i) {
    char c = octets[i];
    uint8_t o = static_cast<uint8_t>(c);
    if (!in_frame_) {
      if (o == FLAG) {
        in_frame_ = true;
        body_.clear();
      } else {
        ++dropped_;
      }
      continue;
    }
    if (body_.empty() && o == FLAG) continue;  // flags between frames
    body_ += c;
    size_t pos = 2, length = 0;
    if (body_.size() < 3 || !read_length(body_, pos, length)) continue;
    if (length > most_) {
      ++dropped_;
      in_frame_ = false;  // hunt for a flag again
      continue;
    }
    size_t whole = pos + length + 2;  // information, FCS, closing flag
    if (body_.size() < whole) {
      // The information and the FCS need no look at each octet: they go in
      // at once, up to the closing flag.
      size_t take = std::min(whole - 1 - body_.size(), octets.size() - i - 1);
      body_.append(octets, i + 1, take);
      i += take;
      continue;
    }
    if (o != FLAG) {
      ++dropped_;
      in_frame_ = false;
      continue;
    }
    body_.pop_back();
    finish_frame();
    body_.clear();  // the closing flag may open the next frame
  }
  return out_;
}

void Decoder::finish_frame() {
  const std::string& b = body_;
  size_t pos = 2;
  size_t length = 0;
  read_length(b, pos, length);
  Frame f;
  uint8_t address = static_cast<uint8_t>(b[0]);
  uint8_t control = static_cast<uint8_t>(b[1]);
  f.type = control & static_cast<uint8_t>(~PF);
  if (!(address & EA) || !known_type(f.type)) {
    ++dropped_;
    return;
  }
  f.dlci = address >> 2;
  f.command_response = (address & CR) != 0;
  f.poll_final = (control & PF) != 0;
  uint8_t check = crc(b.data(), f.type == UIH ? pos : pos + length);
  if (crc(&b.back(), 1, check) != CRC_GOOD) {
    ++dropped_;
    return;
  }
  f.information = b.substr(pos, length);
  out_.push_back(std::move(f));
}

std::string encode_control(const ControlMessage& m) {
  return std::string(1, static_cast<char>(m.type | (m.command ? CR : 0) | EA)) + length_octets(m.value.size()) +
         m.value;
}

bool decode_control(const std::string& octets, ControlMessage& message, size_t& used) {
  if (octets.empty()) return false;
  uint8_t type = static_cast<uint8_t>(octets[0]);
  if (!(type & EA)) return false;  // types of more than one octet are none this side knows
  size_t pos = 1, length = 0;
  if (!read_length(octets, pos, length) || pos + length > octets.size()) return false;
  message.type = type & static_cast<uint8_t>(~(CR | EA));
  message.command = (type & CR) != 0;
  message.value = octets.substr(pos, length);
  used = pos + length;
  return true;
}

}  // namespace mux
}  // namespace hwsim
