// The multiplexer's frames, fed any bytes: the receiver must take any
// stream, in any cuts, without crashing, and give only frames that encode
// back to octets it reads as the same frame; a frame built from the input,
// encoded, must come back as it was, whole or in two reads; a control
// message decoded from any octets must encode to the octets it took.
//
// Input: a cut position byte, the fields of a frame (DLCI, C/R, type, P/F,
// information length, information), then the rest as a stream.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "sim/modem/mux/mux_frame.h"

namespace {

namespace mux = hwsim::mux;

const uint8_t TYPES[] = {mux::SABM, mux::UA, mux::DM, mux::DISC, mux::UIH, mux::UI};

bool same(const mux::Frame& a, const mux::Frame& b) {
  return a.dlci == b.dlci && a.command_response == b.command_response && a.type == b.type &&
         a.poll_final == b.poll_final && a.information == b.information;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinput::Reader in(data, size);
  size_t cut = in.byte();
  mux::Frame built;
  built.dlci = in.byte() % (mux::LAST_DLCI + 1);
  uint8_t flags = in.byte();
  built.command_response = flags & 1;
  built.poll_final = flags & 2;
  built.type = TYPES[(flags >> 2) % 6];
  // Its address octet would be the flag's: no receiver tells them apart.
  if (built.dlci == mux::FLAG_LIKE_DLCI && !built.command_response) built.command_response = true;
  size_t length = in.byte() | (static_cast<size_t>(in.byte() & 0x01) << 8);
  for (size_t i = 0; i < length; ++i) built.information += static_cast<char>(in.byte());

  std::string octets = mux::encode(built);
  mux::Decoder whole;
  auto got = whole.feed(octets);
  FUZZ_CHECK(got.size() == 1 && same(got[0], built));
  mux::Decoder split;
  size_t at = cut % (octets.size() + 1);
  auto first = split.feed(octets.substr(0, at));
  auto second = split.feed(octets.substr(at));
  FUZZ_CHECK(first.size() + second.size() == 1);
  FUZZ_CHECK(same(first.empty() ? second[0] : first[0], built));

  std::string stream(reinterpret_cast<const char*>(data), size);
  mux::Decoder any(255);
  for (const mux::Frame& f : any.feed(stream)) {
    FUZZ_CHECK(f.dlci >= 0 && f.dlci <= mux::LAST_DLCI && f.information.size() <= 255);
    mux::Decoder again;
    auto back = again.feed(mux::encode(f));
    FUZZ_CHECK(back.size() == 1 && same(back[0], f));
  }

  mux::ControlMessage message;
  size_t used = 0;
  if (mux::decode_control(stream, message, used)) {
    FUZZ_CHECK(used <= stream.size());
    // A length written in two octets where one would do encodes shorter.
    std::string again = mux::encode_control(message);
    FUZZ_CHECK(again.size() <= used);
    mux::ControlMessage back;
    size_t back_used = 0;
    FUZZ_CHECK(mux::decode_control(again, back, back_used) && back_used == again.size());
    FUZZ_CHECK(back.type == message.type && back.command == message.command && back.value == message.value);
  }
  return 0;
}
