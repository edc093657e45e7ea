// The option negotiation automaton of RFC 1661, 4.1, that LCP and IPCP
// share (the states, the restart counter, the events and their actions),
// and the options of a Configure packet that it hands to each protocol's
// own check. Inside the module's PPP only: the session (ppp_session.cpp)
// runs the automata, ppp_negotiation.cpp holds what LCP and IPCP take and ask.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/modem/packet/network_order.h"
#include "sim/modem/packet/ppp_protocol.h"
#include "sim/modem/packet/ppp_session.h"

namespace hwsim {
namespace ppp {

constexpr uint8_t OPTION_HEADER = 2;  // type and length

struct Option {
  uint8_t type;
  std::string data;
};

// The options of a Configure packet; false when one runs past the end or
// is shorter than its own header.
inline bool parse_options(const std::string& bytes, std::vector<Option>& options) {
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

inline std::string option(uint8_t type, const std::string& data) {
  return std::string(1, static_cast<char>(type)) + static_cast<char>(data.size() + OPTION_HEADER) + data;
}

inline std::string be16(uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xff)}; }
inline std::string be32(uint32_t v) { return be16(static_cast<uint16_t>(v >> 16)) + be16(static_cast<uint16_t>(v & 0xffff)); }

inline std::string control_packet(uint8_t code, uint8_t id, const std::string& data) {
  return std::string(1, static_cast<char>(code)) + static_cast<char>(id) +
         be16(static_cast<uint16_t>(data.size() + HEADER_OCTETS)) + data;
}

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

}  // namespace ppp
}  // namespace hwsim
