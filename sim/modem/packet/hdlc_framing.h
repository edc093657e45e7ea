// PPP's HDLC-like framing on an asynchronous line (RFC 1662): frames
// between flags, the control escape for the flag, the escape itself and
// the control characters the async control character map names, and the
// 16-bit FCS at the end. Pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace hwsim {
namespace hdlc {

constexpr uint8_t FLAG = 0x7e;
constexpr uint8_t CONTROL_ESCAPE = 0x7d;
constexpr uint8_t ESCAPE_BIT = 0x20;        // an escaped octet is sent XORed with it
constexpr uint16_t FCS_INITIAL = 0xffff;
constexpr uint16_t FCS_GOOD = 0xf0b8;       // the FCS over a frame and its own FCS
constexpr uint32_t ACCM_ALL = 0xffffffff;   // every control character escaped: the default
constexpr size_t FCS_OCTETS = 2;

// The FCS-16 of bytes, continued from fcs.
uint16_t fcs16(uint16_t fcs, const uint8_t* bytes, size_t count);
uint16_t fcs16(const std::string& bytes);

// One frame as it goes on the line: a flag, the content (address, control,
// protocol, information) and its FCS escaped as accm says, a closing flag.
std::string encode(const std::string& content, uint32_t accm);

// Takes the line's bytes one at a time and hands out each frame whose FCS
// is good, without the FCS. Frames too short for an FCS, with a bad one,
// longer than the limit, or ended by an abort (an escape before a flag)
// are dropped and counted.
class Deframer {
 public:
  explicit Deframer(size_t limit = DEFAULT_LIMIT) : limit_(limit) {}

  // True when byte ends a good frame: then frame() holds it.
  bool feed(uint8_t byte);
  const std::string& frame() const { return frame_; }
  // Bytes seen outside any frame since the last flag (text on the line).
  bool inside_frame() const { return started_ && !buffer_.empty(); }
  size_t dropped() const { return dropped_; }
  void reset();

  // The largest content kept: a default MRU of 1500 with room for the
  // address, control and protocol fields, and a host that asks for more.
  static constexpr size_t DEFAULT_LIMIT = 4096;

 private:
  size_t limit_;
  bool started_ = false;   // a flag has been seen
  bool escaped_ = false;
  bool overlong_ = false;
  std::string buffer_;
  std::string frame_;
  size_t dropped_ = 0;
};

}  // namespace hdlc
}  // namespace hwsim
