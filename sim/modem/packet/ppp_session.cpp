// The module's PPP session: the phases of RFC 1661, 3 (the link
// established by LCP, the authentication with PAP or CHAP-MD5, the network
// by IPCP, then IP both ways; the module's echo of an idle link), and the
// framing of what goes out (RFC 1662: LCP's own packets always with the full
// control character map and uncompressed fields). The automaton the phases
// run on is ppp_automaton.h; the options of each protocol ppp_negotiation.cpp.
#include "sim/modem/packet/ppp_session.h"

#include <vector>

#include "sim/modem/packet/md5.h"
#include "sim/modem/packet/network_order.h"
#include "sim/modem/packet/ppp_automaton.h"
#include "sim/modem/packet/ppp_protocol.h"

namespace hwsim {
namespace ppp {
namespace {

constexpr char CHAP_NAME[] = "hwsim";
constexpr char WELCOME[] = "Welcome";
constexpr char REFUSED[] = "Authentication failed";

}  // namespace

// ---- the session ----

Session::Session(LinkSettings settings, Host& host)
    : settings_(std::move(settings)), host_(host) {
  auto lcp = std::make_unique<Lcp>(*this, PROTOCOL_LCP);
  lcp->magic = settings_.magic;
  lcp->required = settings_.auth;
  lcp->auth = settings_.auth == Auth::Chap ? PROTOCOL_CHAP : PROTOCOL_PAP;
  lcp_ = std::move(lcp);
  ipcp_ = std::make_unique<Ipcp>(*this, PROTOCOL_IPCP);
}

Session::~Session() = default;

bool Session::network_open() const { return ipcp_->state == Fsm::State::Opened && phase_ == Phase::Network; }

// A module that sends its request at CONNECT loses it while the host's
// modem manager still holds the port and pppd has not opened it; the
// automaton waits in Stopped instead (RFC 1661's passive open), where the
// host's Configure-Request brings the module's own at once.
void Session::start() {
  phase_ = Phase::Establish;
  lcp_->state = Fsm::State::Stopped;
  waiting_for_host_ = true;
  host_.restart_timer(RESTART_MS);
}

void Session::receive(const std::string& bytes) {
  for (char c : bytes) {
    if (deframer_.feed(static_cast<uint8_t>(c))) frame_in(deframer_.frame());
  }
}

void Session::frame_in(const std::string& content) {
  if (phase_ == Phase::Dead) return;
  Frame frame;
  if (!split_frame(content, frame)) return;
  heard_since_echo_ = true;
  if (frame.protocol == PROTOCOL_LCP) {
    host_spoke();
    lcp_->receive(frame.packet);
    return;
  }
  // Nothing but LCP before LCP is opened (RFC 1661, 3.4).
  if (lcp_->state != Fsm::State::Opened) return;
  switch (frame.protocol) {
    case PROTOCOL_PAP:
    case PROTOCOL_CHAP:
      if (phase_ == Phase::Authenticate) auth_packet(frame.protocol, frame.packet);
      break;
    case PROTOCOL_IPCP:
      if (phase_ == Phase::Network) ipcp_->receive(frame.packet);
      break;
    case PROTOCOL_IP:
      if (network_open()) host_.deliver_ip(frame.packet);
      break;
    default:
      protocol_reject(frame.protocol, frame.packet);
  }
}

// The host's first LCP packet. A module that spoke first after its wait did
// so, as a rule, before the host listened: the request goes again now, not
// a restart period later.
void Session::host_spoke() {
  if (heard_host_) return;
  heard_host_ = true;
  waiting_for_host_ = false;
  if (lcp_->state == Fsm::State::ReqSent) lcp_->send_request();
}

void Session::start_echo() {
  heard_since_echo_ = false;
  echoes_unanswered_ = 0;
  host_.echo_timer(ECHO_INTERVAL_MS);
}

// Every interval: nothing from the host since the last one sends an
// Echo-Request; after ECHO_FAILURES of them unanswered the host's PPP has
// gone (killed, its line pulled) and the link ends without its Terminate.
void Session::echo_due() {
  if (phase_ == Phase::Dead || lcp_->state != Fsm::State::Opened) return;
  if (heard_since_echo_) {
    start_echo();
    return;
  }
  if (echoes_unanswered_ >= ECHO_FAILURES) {
    lcp_->down();
    lcp_->state = Fsm::State::Stopped;
    lcp_finished();
    return;
  }
  ++echoes_unanswered_;
  const Lcp& lcp = static_cast<const Lcp&>(*lcp_);
  lcp_->send(ECHO_REQUEST, next_id_++, be32(lcp.send_magic ? lcp.magic : 0));  // 0: no magic number agreed
  host_.echo_timer(ECHO_INTERVAL_MS);
}

void Session::protocol_reject(uint16_t protocol, const std::string& packet) {
  // The rejected packet is cut so that the reject fits the host's MRU.
  size_t room = negotiated_.mru > HEADER_OCTETS + 2 ? negotiated_.mru - HEADER_OCTETS - 2 : 0;
  lcp_->send(PROTOCOL_REJECT, next_id_++, be16(protocol) + packet.substr(0, room));
}

void Session::send_packet(uint16_t protocol, const std::string& packet) {
  bool lcp = protocol == PROTOCOL_LCP;
  std::string content;
  if (lcp || !negotiated_.acfc) {
    content += static_cast<char>(ALL_STATIONS);
    content += static_cast<char>(UI);
  }
  if (!lcp && negotiated_.pfc && protocol <= 0xff) {
    content += static_cast<char>(protocol);
  } else {
    content += be16(protocol);
  }
  content += packet;
  host_.send_line(hdlc::encode(content, lcp ? hdlc::ACCM_ALL : negotiated_.accm));
}

void Session::send_ip(const std::string& packet) {
  if (!network_open() || packet.size() > negotiated_.mru) return;
  send_packet(PROTOCOL_IP, packet);
}

void Session::timeout() {
  if (waiting_for_host_) {
    // A host that stays silent (pppd's `silent`) gets the request first.
    waiting_for_host_ = false;
    lcp_->open();
  } else if (lcp_->negotiating()) {
    lcp_->timeout();
  } else if (phase_ == Phase::Authenticate && auth_protocol_ == PROTOCOL_CHAP) {
    if (chap_sends_ >= MAX_CONFIGURE) {
      auth_done(false);
    } else {
      send_challenge();
    }
  } else if (ipcp_->negotiating()) {
    ipcp_->timeout();
  }
}

void Session::terminate() {
  if (phase_ == Phase::Dead || phase_ == Phase::Terminate) return;
  phase_ = Phase::Terminate;
  lcp_->close();
}

void Session::lcp_up() {
  if (auth_protocol_ == 0) {
    phase_ = Phase::Network;
    ipcp_->open();
    return;
  }
  phase_ = Phase::Authenticate;
  if (auth_protocol_ == PROTOCOL_CHAP) {
    chap_sends_ = 0;
    chap_id_ = next_id_++;
    send_challenge();
  }
  // PAP: the host speaks first.
}

void Session::lcp_finished() {
  if (phase_ == Phase::Dead) return;
  phase_ = Phase::Dead;
  host_.restart_timer(0);
  host_.echo_timer(0);
  host_.link_ended();
}

void Session::send_challenge() {
  ++chap_sends_;
  std::string data = std::string(1, static_cast<char>(settings_.challenge.size())) + settings_.challenge + CHAP_NAME;
  send_packet(PROTOCOL_CHAP, control_packet(CHAP_CHALLENGE, chap_id_, data));
  host_.restart_timer(RESTART_MS);
}

void Session::auth_packet(uint16_t protocol, const std::string& packet) {
  if (packet.size() < HEADER_OCTETS || protocol != auth_protocol_) return;
  uint8_t code = static_cast<uint8_t>(packet[0]);
  uint8_t id = static_cast<uint8_t>(packet[1]);
  uint16_t length = get16(packet, 2);
  if (length < HEADER_OCTETS || length > packet.size()) return;
  std::string data = packet.substr(HEADER_OCTETS, length - HEADER_OCTETS);
  bool any = settings_.auth == Auth::Any;
  if (protocol == PROTOCOL_PAP) {
    if (code != PAP_REQUEST || data.empty()) return;
    size_t user_length = static_cast<uint8_t>(data[0]);
    if (data.size() < 2 + user_length) return;
    std::string user = data.substr(1, user_length);
    size_t password_length = static_cast<uint8_t>(data[1 + user_length]);
    if (2 + user_length + password_length > data.size()) return;
    std::string password = data.substr(2 + user_length, password_length);
    bool ok = any || (user == settings_.user && password == settings_.password);
    const char* message = ok ? WELCOME : REFUSED;
    send_packet(PROTOCOL_PAP, control_packet(ok ? PAP_ACK : PAP_NAK, id,
                                             std::string(1, static_cast<char>(std::string(message).size())) + message));
    negotiated_.user = user;
    auth_done(ok);
    return;
  }
  if (code != CHAP_RESPONSE || id != chap_id_ || data.empty()) return;
  size_t value_size = static_cast<uint8_t>(data[0]);
  if (1 + value_size > data.size()) return;
  std::string value = data.substr(1, value_size);
  std::string name = data.substr(1 + value_size);
  std::string expected = md5(std::string(1, static_cast<char>(id)) + settings_.password + settings_.challenge);
  bool ok = any || (value == expected && (settings_.user.empty() || name == settings_.user));
  send_packet(PROTOCOL_CHAP, control_packet(ok ? CHAP_SUCCESS : CHAP_FAILURE, id, ok ? WELCOME : REFUSED));
  negotiated_.user = name;
  auth_done(ok);
}

void Session::auth_done(bool ok) {
  host_.restart_timer(0);
  if (!ok) {
    terminate();
    return;
  }
  phase_ = Phase::Network;
  ipcp_->open();
}

}  // namespace ppp
}  // namespace hwsim
