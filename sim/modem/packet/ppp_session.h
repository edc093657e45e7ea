// The module's side of a PPP link on a data call: LCP (RFC 1661) with the
// MRU, the async control character map, the magic number, protocol and
// address-and-control field compression, echo and terminate; then PAP
// (RFC 1334) or CHAP with MD5 (RFC 1994) as the context asks; then IPCP
// (RFC 1332) giving the host its address and, as RFC 1877 has it, the
// network's DNS servers; then IP packets both ways. The module speaks
// second: its first Configure-Request waits for the host's PPP (which
// speaks once its pppd has the port), and goes out by itself only after a
// restart period of silence. On an idle link it sends Echo-Requests, and a
// host that answers none of a few has gone: the link ends. Pure: the line's
// bytes come in and go out through the Host, and time only as timeout() and
// echo_due() calls after the timers the session asked for.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sim/modem/packet/hdlc_framing.h"

namespace hwsim {
namespace ppp {

// What the network asks of the host before it gives an address.
enum class Auth {
  Any,   // PAP asked, CHAP taken if the host prefers it, any credentials, none if refused
  Pap,   // PAP with the user and password given
  Chap,  // CHAP-MD5 with the password as the secret
};

struct LinkSettings {
  uint32_t gateway = 0;  // the network's side of the link (host byte order)
  uint32_t address = 0;  // the host's address
  uint32_t dns1 = 0, dns2 = 0;
  Auth auth = Auth::Any;
  std::string user, password;
  uint32_t magic = 0;    // the module's magic number; nonzero
  std::string challenge; // the CHAP challenge's value (random bytes from the caller)
  // The largest packet the network behind the link carries: a larger MRU
  // is nak'ed with this one.
  uint16_t largest_mru = 65535;
};

// What the host agreed to on its side, for the framing of what goes to it.
struct Negotiated {
  uint16_t mru = 1500;     // the largest packet it takes
  uint32_t accm = hdlc::ACCM_ALL;
  bool pfc = false, acfc = false;
  std::string user;        // the name it authenticated with
};

class Session {
 public:
  class Host {
   public:
    virtual ~Host() = default;
    virtual void send_line(const std::string& bytes) = 0;  // framed, for the line
    virtual void deliver_ip(const std::string& packet) = 0;
    virtual void network_up(const Negotiated& negotiated) = 0;  // IPCP opened
    virtual void link_ended() = 0;  // LCP has finished: the call is over
    // The restart timer: timeout() after ms; 0 stops it.
    virtual void restart_timer(uint32_t ms) = 0;
    // The echo timer: echo_due() after ms; 0 stops it.
    virtual void echo_timer(uint32_t ms) = 0;
  };

  enum class Phase { Establish, Authenticate, Network, Terminate, Dead };

  Session(LinkSettings settings, Host& host);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void start();                            // the line is up: LCP waits for the host
  void receive(const std::string& bytes);  // bytes from the line
  void send_ip(const std::string& packet); // dropped unless IPCP is opened
  void timeout();
  void echo_due();
  void terminate();                        // the module ends the link: Terminate-Request

  Phase phase() const { return phase_; }
  bool network_open() const;
  const Negotiated& negotiated() const { return negotiated_; }
  size_t bad_frames() const { return deframer_.dropped(); }

  static constexpr uint32_t RESTART_MS = 3000;
  static constexpr int MAX_CONFIGURE = 10;
  static constexpr int MAX_TERMINATE = 2;
  // As pppd's own keep-alive in Debian's options (lcp-echo-interval 30,
  // lcp-echo-failure 4), from the module's end of the link.
  static constexpr uint32_t ECHO_INTERVAL_MS = 30000;
  static constexpr int ECHO_FAILURES = 4;

  struct Fsm;  // the option negotiation automaton of LCP and IPCP
  struct Lcp;
  struct Ipcp;

 private:
  friend struct Fsm;
  void frame_in(const std::string& content);
  void host_spoke();
  void start_echo();
  void send_packet(uint16_t protocol, const std::string& packet);
  void lcp_up();
  void lcp_finished();
  void auth_packet(uint16_t protocol, const std::string& packet);
  void send_challenge();
  void auth_done(bool ok);
  void protocol_reject(uint16_t protocol, const std::string& packet);

  LinkSettings settings_;
  Host& host_;
  Negotiated negotiated_;
  hdlc::Deframer deframer_;
  Phase phase_ = Phase::Dead;
  uint16_t auth_protocol_ = 0;  // agreed in LCP; 0: none
  uint8_t chap_id_ = 0;
  int chap_sends_ = 0;
  uint8_t next_id_ = 1;
  bool waiting_for_host_ = false;  // no request sent yet: the host speaks first
  bool heard_host_ = false;
  bool heard_since_echo_ = false;
  int echoes_unanswered_ = 0;
  std::unique_ptr<Fsm> lcp_;
  std::unique_ptr<Fsm> ipcp_;
};

}  // namespace ppp
}  // namespace hwsim
