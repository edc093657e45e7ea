// The module's PPP fed whatever a host's line may carry: frames good and
// bad, options of any length, packets of every protocol, with the restart
// and echo timers running out between them. It must not crash; everything it sends
// must be whole frames with a good FCS and a protocol; and what it sends is
// bounded by what it got: an answer or two per frame, each no longer than
// the frame it answers, and one request per timeout (an Echo-Request per
// echo timer).
//
// Input: a settings byte (the authentication), then pieces of [kind][length]
// [bytes]: kind bit 0 frames the bytes (else they go raw), bit 1 runs the
// timer out afterwards, bit 2 the echo timer.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "sim/modem/packet/hdlc_framing.h"
#include "sim/modem/packet/ppp_protocol.h"
#include "sim/modem/packet/ppp_session.h"

namespace {

constexpr size_t LONGEST_REQUEST = 64;    // the module's own LCP, IPCP or CHAP packet
constexpr size_t ANSWERS_PER_FRAME = 3;   // e.g. Ack, its own request, a reject
constexpr size_t FRAMING = 8;             // flags, FCS, address, control, protocol

struct Host : hwsim::ppp::Session::Host {
  void send_line(const std::string& bytes) override { line += bytes; }
  void deliver_ip(const std::string&) override {}
  void network_up(const hwsim::ppp::Negotiated&) override {}
  void link_ended() override { ended = true; }
  void restart_timer(uint32_t) override {}
  void echo_timer(uint32_t) override {}
  std::string line;
  bool ended = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinput::Reader input(data, size);
  hwsim::ppp::LinkSettings settings;
  settings.gateway = 0x0a400001;
  settings.address = 0x0a400002;
  settings.dns1 = settings.dns2 = 0x0a400003;
  settings.auth = static_cast<hwsim::ppp::Auth>(input.byte() % 3);
  settings.user = "web";
  settings.password = "web";
  settings.magic = 0x12345678;
  settings.challenge = std::string(16, 'c');
  Host host;
  hwsim::ppp::Session session(settings, host);
  session.start();

  size_t in = 0, events = 1;
  for (;;) {
    const uint8_t kind = input.byte();
    const size_t length = input.byte() * 4u;
    std::string bytes = input.bytes(length);
    if (bytes.empty() && kind == 0) break;
    std::string line = kind & 1 ? hwsim::hdlc::encode(bytes, hwsim::hdlc::ACCM_ALL) : bytes;
    session.receive(line);
    in += line.size();
    events += 1 + line.size() / 2;  // every two octets can close a frame
    if (kind & 2) {
      session.timeout();
      ++events;
    }
    if (kind & 4) {
      session.echo_due();
      ++events;
    }
    session.send_ip(bytes);
  }

  // What it sent, unframed again: whole frames only, each with a protocol.
  hwsim::hdlc::Deframer deframer;
  for (char c : host.line) {
    if (deframer.feed(static_cast<uint8_t>(c))) {
      hwsim::ppp::Frame frame;
      FUZZ_CHECK(hwsim::ppp::split_frame(deframer.frame(), frame));
    }
  }
  FUZZ_CHECK(deframer.dropped() == 0);
  FUZZ_CHECK(!deframer.inside_frame());
  // IP goes out only on an open link, as long as what came in; the rest are
  // answers.
  FUZZ_CHECK(host.line.size() <= 2 * (ANSWERS_PER_FRAME * (in + events * (LONGEST_REQUEST + FRAMING)) + in));
  return 0;
}
