// The frames of the 3GPP TS 27.010 multiplexer, basic option: flag,
// address (DLCI, C/R, EA), control (the frame type and P/F), length (one
// octet, or two with EA clear), information, FCS (the CRC-8 of its Annex B)
// and flag; and the messages of the control channel (DLCI 0) that UIH
// frames carry. Pure: bytes in, frames out, and back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hwsim {
namespace mux {

constexpr uint8_t FLAG = 0xF9;
constexpr uint8_t EA = 0x01;
constexpr uint8_t CR = 0x02;
constexpr uint8_t PF = 0x10;  // poll / final
constexpr int LAST_DLCI = 63;
// DLCI 62 without C/R has the address octet 0xF9, which a receiver takes
// for another flag: such frames are never sent.
constexpr int FLAG_LIKE_DLCI = 62;
constexpr size_t MOST_INFORMATION = 32767;  // what two length octets hold

// Frame types, the control octet without P/F.
enum FrameType : uint8_t {
  SABM = 0x2F,
  UA = 0x63,
  DM = 0x0F,
  DISC = 0x43,
  UIH = 0xEF,
  UI = 0x03,
};

struct Frame {
  int dlci = 0;
  bool command_response = false;  // the C/R bit as sent
  uint8_t type = UIH;
  bool poll_final = false;
  std::string information;
};

// The FCS of octets (the address, control and length, and for frames other
// than UIH the information too).
uint8_t fcs(const std::string& octets);

// The frame's octets, flags included; the information cut to
// MOST_INFORMATION.
std::string encode(const Frame& frame);

// Takes a stream of octets and gives the frames in it. Octets between
// frames, repeated flags, frames of a wrong FCS, of an unknown type, longer
// than most_information or without their closing flag are dropped; it
// picks up again at the next flag.
class Decoder {
 public:
  explicit Decoder(size_t most_information = MOST_INFORMATION) : most_(most_information) {}
  std::vector<Frame> feed(const std::string& octets);
  size_t dropped() const { return dropped_; }

 private:
  void finish_frame();
  size_t most_;
  bool in_frame_ = false;
  std::string body_;  // after the opening flag
  std::vector<Frame> out_;
  size_t dropped_ = 0;
};

// ---- the control channel ----
// Message types (the type octet without EA and C/R).
enum MessageType : uint8_t {
  MSG_PN = 0x80,     // parameter negotiation
  MSG_PSC = 0x40,    // power saving control
  MSG_CLD = 0xC0,    // multiplexer close down
  MSG_TEST = 0x20,
  MSG_FCON = 0xA0,
  MSG_FCOFF = 0x60,
  MSG_MSC = 0xE0,    // modem status command
  MSG_NSC = 0x10,    // non supported command response
  MSG_RPN = 0x90,
  MSG_RLS = 0x50,
  MSG_SNC = 0xD0,
};

struct ControlMessage {
  uint8_t type = MSG_TEST;
  bool command = true;  // C/R: a command, else the response to one
  std::string value;
};

std::string encode_control(const ControlMessage& message);
// One message from the start of octets; false when they do not hold a
// whole one (then message is unchanged). used: the octets it took.
bool decode_control(const std::string& octets, ControlMessage& message, size_t& used);

// The V.24 signals octet of MSC (FC, RTC, RTR, IC, DV) with EA.
constexpr uint8_t V24_FC = 0x02, V24_RTC = 0x04, V24_RTR = 0x08, V24_IC = 0x40, V24_DV = 0x80;

}  // namespace mux
}  // namespace hwsim
