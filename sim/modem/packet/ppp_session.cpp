// The module's PPP: the option negotiation automaton of RFC 1661, 4, shared
// by LCP and IPCP, the authentication phase, and the framing of what goes
// out (RFC 1662: LCP's own packets always with the full control character
// map and uncompressed fields).
#include "sim/modem/packet/ppp_session.h"

#include <vector>

#include "sim/modem/packet/md5.h"
#include "sim/modem/packet/network_order.h"
#include "sim/modem/packet/ppp_protocol.h"

namespace hwsim {
namespace ppp {
namespace {

constexpr uint16_t SMALLEST_MRU = 128;  // below this, a host is told to take the default
constexpr uint8_t OPTION_HEADER = 2;    // type and length
constexpr char CHAP_NAME[] = "hwsim";
constexpr char WELCOME[] = "Welcome";
constexpr char REFUSED[] = "Authentication failed";

// A magic number for the host that differs from the module's and is not 0.
uint32_t other_magic(uint32_t magic) { return (magic ^ 0x5a5a5a5a) | 1; }

struct Option {
  uint8_t type;
  std::string data;
};

// The options of a Configure packet; false when one runs past the end or
// is shorter than its own header.
bool parse_options(const std::string& bytes, std::vector<Option>& options) {
  size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < OPTION_HEADER) return false;
    uint8_t length = static_cast<uint8_t>(bytes[at + 1]);
    if (length < OPTION_HEADER || length > bytes.size() - at) return false;
    options.push_back({static_cast<uint8_t>(bytes[at]), bytes.substr(at + OPTION_HEADER, length - OPTION_HEADER)});
    at += length;
  }
  return true;
}

std::string option(uint8_t type, const std::string& data) {
  return std::string(1, static_cast<char>(type)) + static_cast<char>(data.size() + OPTION_HEADER) + data;
}

std::string be16(uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xff)}; }
std::string be32(uint32_t v) { return be16(static_cast<uint16_t>(v >> 16)) + be16(static_cast<uint16_t>(v & 0xffff)); }

std::string control_packet(uint8_t code, uint8_t id, const std::string& data) {
  return std::string(1, static_cast<char>(code)) + static_cast<char>(id) +
         be16(static_cast<uint16_t>(data.size() + HEADER_OCTETS)) + data;
}

}  // namespace

// ---- the automaton (RFC 1661, 4.1), with the actions the module needs ----

struct Session::Fsm {
  enum class State { Initial, ReqSent, AckRcvd, AckSent, Opened, Closing, Stopped };

  Fsm(Session& session, uint16_t protocol) : s(session), protocol(protocol) {}
  virtual ~Fsm() = default;

  // What each protocol brings.
  virtual std::string request() = 0;
  // CONFIGURE_ACK, CONFIGURE_NAK or CONFIGURE_REJECT for the host's options,
  // with the options of the Nak or the Reject.
  virtual uint8_t check(const std::vector<Option>& options, std::string& reply) = 0;
  virtual void nak(const std::vector<Option>& options) = 0;
  virtual void reject(const std::vector<Option>& options) = 0;
  virtual void up() = 0;
  virtual void down() {}
  virtual void finished() = 0;
  // Codes beyond the common ones; false for an unknown code.
  virtual bool other(uint8_t, uint8_t, const std::string&) { return false; }

  bool negotiating() const {
    return state == State::ReqSent || state == State::AckRcvd || state == State::AckSent ||
           state == State::Closing;
  }

  void open() {
    counter = MAX_CONFIGURE;
    send_request();
    state = State::ReqSent;
  }

  void close() {
    if (state == State::Opened) down();
    if (state == State::Initial || state == State::Stopped) {
      finished();
      return;
    }
    counter = MAX_TERMINATE;
    state = State::Closing;
    send(TERMINATE_REQUEST, s.next_id_++, "");
    s.host_.restart_timer(RESTART_MS);
  }

  void send(uint8_t code, uint8_t id, const std::string& data) {
    s.send_packet(protocol, control_packet(code, id, data));
  }

  void send_request() {
    request_id = s.next_id_++;
    send(CONFIGURE_REQUEST, request_id, request());
    s.host_.restart_timer(RESTART_MS);
  }

  void timeout() {
    if (!negotiating()) return;
    if (counter-- <= 0) {
      // The host does not answer: give up (this-layer-finished).
      state = State::Stopped;
      finished();
      return;
    }
    if (state == State::Closing) {
      send(TERMINATE_REQUEST, s.next_id_++, "");
      s.host_.restart_timer(RESTART_MS);
      return;
    }
    send_request();
    if (state == State::AckRcvd) state = State::ReqSent;
  }

  void receive(const std::string& packet) {
    if (packet.size() < HEADER_OCTETS) return;
    uint8_t code = static_cast<uint8_t>(packet[0]);
    uint8_t id = static_cast<uint8_t>(packet[1]);
    uint16_t length = get16(packet, 2);
    if (length < HEADER_OCTETS || length > packet.size()) return;  // silently discarded
    std::string data = packet.substr(HEADER_OCTETS, length - HEADER_OCTETS);
    if (state == State::Initial) return;
    switch (code) {
      case CONFIGURE_REQUEST: configure_request(id, data); break;
      case CONFIGURE_ACK: configure_ack(id); break;
      case CONFIGURE_NAK:
      case CONFIGURE_REJECT: configure_nak(code, id, data); break;
      case TERMINATE_REQUEST: terminate_request(id, data); break;
      case TERMINATE_ACK: terminate_ack(); break;
      case CODE_REJECT: break;  // nothing the module sends may be left out
      default:
        if (!other(code, id, data)) {
          send(CODE_REJECT, s.next_id_++, packet.substr(0, length));
        }
    }
  }

  void configure_request(uint8_t id, const std::string& data) {
    std::vector<Option> options;
    if (!parse_options(data, options)) return;
    if (state == State::Closing) return;
    if (state == State::Stopped) {
      counter = MAX_CONFIGURE;
      send_request();
      state = State::ReqSent;
    }
    if (state == State::Opened) {
      down();
      send_request();
      state = State::ReqSent;
    }
    std::string reply;
    uint8_t verdict = check(options, reply);
    if (verdict == CONFIGURE_ACK) {
      send(CONFIGURE_ACK, id, data);
      if (state == State::AckRcvd) {
        state = State::Opened;
        s.host_.restart_timer(0);
        up();
      } else {
        state = State::AckSent;
      }
    } else {
      send(verdict, id, reply);
      if (state == State::AckSent) state = State::ReqSent;
    }
  }

  void configure_ack(uint8_t id) {
    if (id != request_id) return;
    switch (state) {
      case State::ReqSent:
        counter = MAX_CONFIGURE;
        state = State::AckRcvd;
        break;
      case State::AckSent:
        state = State::Opened;
        s.host_.restart_timer(0);
        up();
        break;
      case State::AckRcvd:
      case State::Opened:
        if (state == State::Opened) down();
        send_request();
        state = State::ReqSent;
        break;
      default: break;
    }
  }

  void configure_nak(uint8_t code, uint8_t id, const std::string& data) {
    if (id != request_id || !negotiating() || state == State::Closing) {
      if (state == State::Opened && id == request_id) {
        down();
        send_request();
        state = State::ReqSent;
      }
      return;
    }
    std::vector<Option> options;
    if (!parse_options(data, options)) return;
    if (code == CONFIGURE_NAK) {
      nak(options);
    } else {
      reject(options);
    }
    if (phase_ended()) return;
    send_request();
    if (state == State::AckRcvd) state = State::ReqSent;
  }

  void terminate_request(uint8_t id, const std::string& data) {
    (void)data;
    send(TERMINATE_ACK, id, "");
    if (state == State::Opened) down();
    if (state == State::Closing) return;
    state = State::Stopped;
    s.host_.restart_timer(0);
    finished();
  }

  void terminate_ack() {
    if (state == State::Closing) {
      state = State::Stopped;
      s.host_.restart_timer(0);
      finished();
    } else if (state == State::AckRcvd) {
      state = State::ReqSent;
    } else if (state == State::Opened) {
      down();
      send_request();
      state = State::ReqSent;
    }
  }

  bool phase_ended() const { return s.phase_ == Phase::Dead || s.phase_ == Phase::Terminate; }

  Session& s;
  uint16_t protocol;
  State state = State::Initial;
  uint8_t request_id = 0;
  int counter = 0;
};

struct Session::Lcp : Session::Fsm {
  using Fsm::Fsm;
  // The module's own request: what it can take, and what it asks.
  bool ask_auth = true;
  uint16_t auth = PROTOCOL_PAP;
  uint32_t magic = 0;
  bool send_pfc = true, send_acfc = true, send_magic = true;
  // What the module does not allow to be Nak'd away: the context's method.
  Auth required = Auth::Any;
  bool auth_refused = false;

  std::string request() override {
    std::string out = option(LCP_ACCM, be32(0));
    if (ask_auth) {
      out += option(LCP_AUTH_PROTOCOL,
                    auth == PROTOCOL_CHAP ? be16(PROTOCOL_CHAP) + static_cast<char>(CHAP_MD5) : be16(PROTOCOL_PAP));
    }
    if (send_magic) out += option(LCP_MAGIC_NUMBER, be32(magic));
    if (send_pfc) out += option(LCP_PFC, "");
    if (send_acfc) out += option(LCP_ACFC, "");
    return out;
  }

  uint8_t check(const std::vector<Option>& options, std::string& reply) override;
  void nak(const std::vector<Option>& options) override;
  void reject(const std::vector<Option>& options) override;
  void up() override;
  void down() override;
  void finished() override;
  bool other(uint8_t code, uint8_t id, const std::string& data) override;

  Negotiated pending;  // what the host's request being acked says
};

struct Session::Ipcp : Session::Fsm {
  using Fsm::Fsm;
  std::string request() override { return option(IPCP_ADDRESS, be32(settings().gateway)); }
  uint8_t check(const std::vector<Option>& options, std::string& reply) override;
  void nak(const std::vector<Option>&) override {}  // the network's side of the link is what it is
  void reject(const std::vector<Option>&) override {}
  void up() override;
  void finished() override {}
  const LinkSettings& settings();
};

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

// ---- LCP ----

uint8_t Session::Lcp::check(const std::vector<Option>& options, std::string& reply) {
  std::string naks, rejects;
  Negotiated next;
  for (const Option& o : options) {
    switch (o.type) {
      case LCP_MRU:
        if (o.data.size() != 2) {
          rejects += option(o.type, o.data);
        } else if (get16(o.data, 0) < SMALLEST_MRU) {
          naks += option(LCP_MRU, be16(DEFAULT_MRU));
        } else if (get16(o.data, 0) > s.settings_.largest_mru) {
          naks += option(LCP_MRU, be16(s.settings_.largest_mru));
        } else {
          next.mru = get16(o.data, 0);
        }
        break;
      case LCP_ACCM:
        if (o.data.size() != 4) {
          rejects += option(o.type, o.data);
        } else {
          next.accm = get32(o.data, 0);
        }
        break;
      case LCP_MAGIC_NUMBER:
        if (o.data.size() != 4) {
          rejects += option(o.type, o.data);
        } else if (get32(o.data, 0) == magic || get32(o.data, 0) == 0) {
          // The same number as ours (a looped-back line) or none: another.
          naks += option(LCP_MAGIC_NUMBER, be32(other_magic(magic)));
        }
        break;
      case LCP_PFC:
        if (!o.data.empty()) rejects += option(o.type, o.data);
        next.pfc = o.data.empty();
        break;
      case LCP_ACFC:
        if (!o.data.empty()) rejects += option(o.type, o.data);
        next.acfc = o.data.empty();
        break;
      default:
        // The network does not authenticate itself to the host, and knows no
        // other option.
        rejects += option(o.type, o.data);
    }
  }
  if (!rejects.empty()) {
    reply = rejects;
    return CONFIGURE_REJECT;
  }
  if (!naks.empty()) {
    reply = naks;
    return CONFIGURE_NAK;
  }
  next.user = s.negotiated_.user;
  pending = next;
  s.negotiated_ = next;
  return CONFIGURE_ACK;
}

void Session::Lcp::nak(const std::vector<Option>& options) {
  for (const Option& o : options) {
    if (o.type == LCP_MAGIC_NUMBER && o.data.size() == 4) {
      magic = get32(o.data, 0) ? get32(o.data, 0) : magic + 1;
    } else if (o.type == LCP_AUTH_PROTOCOL && o.data.size() >= 2) {
      uint16_t wanted = get16(o.data, 0);
      bool chap_md5 = wanted == PROTOCOL_CHAP && o.data.size() == 3 && static_cast<uint8_t>(o.data[2]) == CHAP_MD5;
      bool allowed = required == Auth::Any && (wanted == PROTOCOL_PAP || chap_md5);
      if (allowed) {
        auth = wanted;
      } else if (required == Auth::Any) {
        ask_auth = false;  // any credentials: none are needed either
      } else {
        auth_refused = true;
      }
    }
  }
  if (auth_refused) s.terminate();
}

void Session::Lcp::reject(const std::vector<Option>& options) {
  for (const Option& o : options) {
    switch (o.type) {
      case LCP_AUTH_PROTOCOL:
        if (required == Auth::Any) {
          ask_auth = false;
        } else {
          auth_refused = true;  // the context's credentials are needed
        }
        break;
      case LCP_PFC: send_pfc = false; break;
      case LCP_ACFC: send_acfc = false; break;
      case LCP_MAGIC_NUMBER: send_magic = false; break;
      default: break;
    }
  }
  if (auth_refused) s.terminate();
}

void Session::Lcp::up() {
  s.auth_protocol_ = ask_auth ? auth : 0;
  s.start_echo();
  s.lcp_up();
}

void Session::Lcp::down() {
  // Renegotiation: the upper layers start again once LCP is up.
  s.ipcp_->state = State::Initial;
  if (s.phase_ != Phase::Terminate) s.phase_ = Phase::Establish;
}

void Session::Lcp::finished() { s.lcp_finished(); }

bool Session::Lcp::other(uint8_t code, uint8_t id, const std::string& data) {
  switch (code) {
    case PROTOCOL_REJECT:
      return true;  // the host's loss: it takes IP and its control protocols, or it said so in LCP
    case ECHO_REQUEST:
      if (state == State::Opened) send(ECHO_REPLY, id, be32(magic) + data.substr(data.size() >= 4 ? 4 : data.size()));
      return true;
    case ECHO_REPLY:
    case DISCARD_REQUEST:
      return true;
    default:
      return false;
  }
}

// ---- IPCP ----

const LinkSettings& Session::Ipcp::settings() { return s.settings_; }

uint8_t Session::Ipcp::check(const std::vector<Option>& options, std::string& reply) {
  std::string naks, rejects;
  const LinkSettings& given = settings();
  for (const Option& o : options) {
    uint32_t wanted = 0;
    switch (o.type) {
      case IPCP_ADDRESS: wanted = given.address; break;
      case IPCP_PRIMARY_DNS: wanted = given.dns1; break;
      case IPCP_SECONDARY_DNS: wanted = given.dns2; break;
      default:
        rejects += option(o.type, o.data);  // compression, NBNS, the old address pair
        continue;
    }
    if (o.data.size() != 4 || wanted == 0) {
      rejects += option(o.type, o.data);
    } else if (get32(o.data, 0) != wanted) {
      naks += option(o.type, be32(wanted));  // the network gives the addresses
    }
  }
  if (!rejects.empty()) {
    reply = rejects;
    return CONFIGURE_REJECT;
  }
  if (!naks.empty()) {
    reply = naks;
    return CONFIGURE_NAK;
  }
  return CONFIGURE_ACK;
}

void Session::Ipcp::up() { s.host_.network_up(s.negotiated_); }

}  // namespace ppp
}  // namespace hwsim
