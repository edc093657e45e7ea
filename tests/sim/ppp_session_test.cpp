// The module's PPP against the tests' own host side: the link brought up
// with each way of authenticating, what the module does with what it does
// not know, and how the link ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/modem/packet/ppp_session.h"
#include "tests/sim/ppp_peer.h"

namespace hwsim {
namespace {

using peer::control;
using peer::option;

// Runs one ppp::Session per Rig wholly in memory. The peer's bytes go in through receive(), what
// the session sends gathers in Surroundings::line, and the peer's exchange drains that buffer and
// unframes it. No clock runs: the session's timer requests are only recorded, and a test fires
// them itself with timeout() or echo_due(). Most tests first bring the link up with Peer::open(),
// then look at the peer's queue for packets and at rig.host for what the session reported. The
// addresses are in host byte order, so 0x0a400001 is 10.64.0.1.
constexpr uint32_t GATEWAY = 0x0a400001, ADDRESS = 0x0a400002, DNS = 0x0a400003;

// The module's surroundings: what it sends, delivers and asks for.
struct Surroundings : ppp::Session::Host {
  // Appends, because one receive() may bring several frames, such as an Ack and a request, before
  // the peer takes them.
  void send_line(const std::string& bytes) override { line += bytes; }
  void deliver_ip(const std::string& packet) override { delivered.push_back(packet); }
  void network_up(const ppp::Negotiated& n) override {
    up = true;
    negotiated = n;
  }
  void link_ended() override { ended = true; }
  // The last period asked for is kept and nothing is scheduled, so a test can check it and then
  // call timeout() when it likes.
  void restart_timer(uint32_t ms) override { timer_ms = ms; }
  // A value of 0 means no echo timer is running: that is how it starts, and the idle link test
  // expects it again once the link has ended.
  void echo_timer(uint32_t ms) override { echo_ms = ms; }
  // Swapping leaves line empty, so bytes are handed over once and an empty result means nothing
  // was sent since the last take().
  std::string take() {
    std::string out;
    out.swap(line);
    return out;
  }
  std::string line;
  std::vector<std::string> delivered;
  bool up = false, ended = false;
  uint32_t timer_ms = 0, echo_ms = 0;
  ppp::Negotiated negotiated;
};

// A session with its surroundings. host is declared before session, so it is built first and
// destroyed last, and the session's calls always find it alive. Peers from make_peer() hold this
// Rig's address, so the Rig must outlive them and stay where it is.
struct Rig {
  explicit Rig(ppp::Auth auth = ppp::Auth::Any, std::string user = "", std::string password = "") {
    ppp::LinkSettings s;
    s.gateway = GATEWAY;
    s.address = ADDRESS;
    s.dns1 = s.dns2 = DNS;
    s.auth = auth;
    s.user = std::move(user);
    s.password = std::move(password);
    s.magic = 0xcafe0001;
    s.challenge = std::string(16, '\x5a');
    session = std::make_unique<ppp::Session>(s, host);
    session->start();
  }
  peer::Peer make_peer() {
    // Peer::expect() polls with an empty string, which gives the session no input and just
    // collects what it has sent meanwhile.
    return peer::Peer([this](const std::string& bytes) {
      session->receive(bytes);
      return host.take();
    });
  }
  Surroundings host;
  std::unique_ptr<ppp::Session> session;
};

TEST(PppSession, LinkComesUpWithEachWayOfAuthenticating) {
  struct Case {
    const char* name;
    ppp::Auth auth;
    uint16_t asked;
  };
  // With Any the module still asks for one protocol first, PAP, and a host that accepts it is
  // never asked for CHAP.
  const Case CASES[] = {{"any", ppp::Auth::Any, ppp::PROTOCOL_PAP},
                        {"pap", ppp::Auth::Pap, ppp::PROTOCOL_PAP},
                        {"chap", ppp::Auth::Chap, ppp::PROTOCOL_CHAP}};
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    Rig rig(c.auth, "web", "secret");
    peer::Peer host = rig.make_peer();
    peer::Link link;
    // open() returns an AssertionResult, so a failure here tells which step of the set-up went
    // wrong.
    ASSERT_TRUE(host.open(link, "web", "secret"));
    EXPECT_EQ(link.auth, c.asked);
    EXPECT_EQ(link.address, ADDRESS);
    EXPECT_EQ(link.dns1, DNS);
    EXPECT_EQ(link.dns2, DNS);
    EXPECT_EQ(link.gateway, GATEWAY);
    EXPECT_TRUE(rig.host.up);
    EXPECT_TRUE(rig.session->network_open());
    // These are the peer's own requests from open() come back: its default MRU of 1500, a control
    // character map of 0, and both compressions.
    EXPECT_EQ(rig.host.negotiated.mru, 1500);
    EXPECT_EQ(rig.host.negotiated.accm, 0u);
    EXPECT_TRUE(rig.host.negotiated.pfc && rig.host.negotiated.acfc);
    EXPECT_EQ(rig.host.negotiated.user, "web");
  }
}

TEST(PppSession, WrongCredentialsEndTheLink) {
  for (ppp::Auth auth : {ppp::Auth::Pap, ppp::Auth::Chap}) {
    Rig rig(auth, "web", "secret");
    peer::Peer host = rig.make_peer();
    peer::Link link;
    // open() stops at the refused PAP or CHAP answer, before IPCP. A Terminate-Request that came
    // along with the answer stays in the peer's queue, where the next expect() finds it.
    EXPECT_FALSE(host.open(link, "web", "wrong"));
    peer::Packet terminate;
    ASSERT_TRUE(host.expect(ppp::PROTOCOL_LCP, ppp::TERMINATE_REQUEST, terminate));
    host.send(ppp::PROTOCOL_LCP, control(ppp::TERMINATE_ACK, terminate.id, ""));
    EXPECT_TRUE(rig.host.ended);
    EXPECT_FALSE(rig.host.up);
  }
}

TEST(PppSession, AnyCredentialsAreTakenAndNoneAreNeededWhenTheHostRefusesToAuthenticate) {
  Rig rig;
  peer::Peer host = rig.make_peer();
  // An empty request asks for the defaults. The module's Ack to it is left in the queue, which
  // does no harm as expect() picks by protocol and code.
  host.send(ppp::PROTOCOL_LCP, control(ppp::CONFIGURE_REQUEST, 1, ""));
  peer::Packet request;
  ASSERT_TRUE(host.expect(ppp::PROTOCOL_LCP, ppp::CONFIGURE_REQUEST, request));
  // pppd without a secret rejects the authentication option.
  host.send(ppp::PROTOCOL_LCP,
            control(ppp::CONFIGURE_REJECT, request.id, option(ppp::LCP_AUTH_PROTOCOL, peer::be16(ppp::PROTOCOL_PAP))));
  peer::Packet again;
  // The first request was already taken off the queue, so this one is the module's reply to the
  // reject.
  ASSERT_TRUE(host.expect(ppp::PROTOCOL_LCP, ppp::CONFIGURE_REQUEST, again));
  EXPECT_EQ(peer::options_of(again.data).count(ppp::LCP_AUTH_PROTOCOL), 0u);
  host.send(ppp::PROTOCOL_LCP, control(ppp::CONFIGURE_ACK, again.id, again.data));
  peer::Packet ipcp;
  // No PAP packet has been sent by now, so an IPCP request shows that the authentication phase was
  // passed over.
  EXPECT_TRUE(host.expect(ppp::PROTOCOL_IPCP, ppp::CONFIGURE_REQUEST, ipcp)) << "straight to IPCP";
}

TEST(PppSession, HostsOptionsThatTheNetworkDoesNotTakeAreRejectedOrNakked) {
  Rig rig;
  peer::Peer host = rig.make_peer();
  struct Case {
    std::string options;
    uint8_t code;
    std::string answer;
  };
  // A Reject carries only the refused options: in the first case the MRU of 1500 is fine and must
  // not come back. An empty answer marks a Nak whose value can't be known beforehand.
  const Case CASES[] = {
      // The host asking the network to authenticate itself; an unknown option.
      {option(ppp::LCP_AUTH_PROTOCOL, peer::be16(ppp::PROTOCOL_PAP)) + option(ppp::LCP_MRU, peer::be16(1500)),
       ppp::CONFIGURE_REJECT, option(ppp::LCP_AUTH_PROTOCOL, peer::be16(ppp::PROTOCOL_PAP))},
      {option(0x0d, "\x06"), ppp::CONFIGURE_REJECT, option(0x0d, "\x06")},
      // An MRU too small, the module's own magic number (a looped line).
      {option(ppp::LCP_MRU, peer::be16(20)), ppp::CONFIGURE_NAK, option(ppp::LCP_MRU, peer::be16(1500))},
      {option(ppp::LCP_MAGIC_NUMBER, peer::be32(0xcafe0001)), ppp::CONFIGURE_NAK, ""},
  };
  // Each case has its own id, from 10 on, which ties the answer to its request. The module's own
  // request is never acked here, so LCP stays unopened and the cases can follow one another on one
  // session.
  uint8_t id = 10;
  for (const Case& c : CASES) {
    host.send(ppp::PROTOCOL_LCP, control(ppp::CONFIGURE_REQUEST, id, c.options));
    peer::Packet answer;
    ASSERT_TRUE(host.expect(ppp::PROTOCOL_LCP, c.code, answer)) << int(id);
    EXPECT_EQ(answer.id, id);
    if (!c.answer.empty()) {
      EXPECT_EQ(answer.data, c.answer);
    } else {
      // The Nak must suggest a different number, or the host would collide again, and not 0, which
      // RFC 1661 does not allow as a magic number.
      uint32_t offered = peer::get32(peer::options_of(answer.data)[ppp::LCP_MAGIC_NUMBER], 0);
      EXPECT_NE(offered, 0xcafe0001u);
      EXPECT_NE(offered, 0u);
    }
    ++id;
  }
}

TEST(PppSession, OpenLinkAnswersEchoRejectsUnknownProtocolsAndCarriesIp) {
  Rig rig;
  peer::Peer host = rig.make_peer();
  peer::Link link;
  ASSERT_TRUE(host.open(link));

  host.send(ppp::PROTOCOL_LCP, control(ppp::ECHO_REQUEST, 42, peer::be32(peer::Peer::MAGIC) + "ping"));
  peer::Packet reply;
  ASSERT_TRUE(host.expect(ppp::PROTOCOL_LCP, ppp::ECHO_REPLY, reply));
  EXPECT_EQ(reply.id, 42);
  // The reply carries the module's magic number in place of the host's; the data after those four
  // octets returns unchanged.
  EXPECT_EQ(reply.data, peer::be32(0xcafe0001) + "ping");

  host.send(ppp::PROTOCOL_IPV6CP, control(ppp::CONFIGURE_REQUEST, 1, option(1, "abcdefgh")));
  peer::Packet reject;
  ASSERT_TRUE(host.expect(ppp::PROTOCOL_LCP, ppp::PROTOCOL_REJECT, reject));
  // The reject's data starts with the refused protocol's number in two octets.
  EXPECT_EQ(peer::get16(reject.data, 0), ppp::PROTOCOL_IPV6CP);

  host.send(ppp::PROTOCOL_LCP, control(0x20, 3, "?"));
  peer::Packet code_reject;
  ASSERT_TRUE(host.expect(ppp::PROTOCOL_LCP, ppp::CODE_REJECT, code_reject));
  // A Code-Reject returns the whole packet, header included: 20 03 00 05 3f, where 5 is the four
  // header octets and the one of data.
  EXPECT_EQ(code_reject.data, control(0x20, 3, "?"));

  // IP both ways; what goes to the host is compressed as it agreed (no
  // address and control, a one-octet protocol) and escaped by its map of 0.
  const std::string packet = std::string("\x45\x00\x00\x14", 4) + std::string(16, '\x01');
  host.send(ppp::PROTOCOL_IP, packet);
  ASSERT_EQ(rig.host.delivered.size(), 1u);
  EXPECT_EQ(rig.host.delivered[0], packet);
  rig.session->send_ip(packet);
  std::string line = rig.host.take();
  // Protocol 0x0021 shrinks to the octet 21, and the sixteen 0x01 octets of the packet go out
  // bare.
  EXPECT_EQ(line, hdlc::encode(std::string("\x21", 1) + packet, 0));
  // One octet over the 1500 that open() asked for.
  rig.session->send_ip(std::string(1501, 'x'));
  EXPECT_EQ(rig.host.take(), "") << "larger than the host's MRU";
}

TEST(PppSession, HostsTerminateEndsTheLinkAfterItsAck) {
  Rig rig;
  peer::Peer host = rig.make_peer();
  peer::Link link;
  ASSERT_TRUE(host.open(link));
  host.send(ppp::PROTOCOL_LCP, control(ppp::TERMINATE_REQUEST, 9, "bye"));
  peer::Packet ack;
  ASSERT_TRUE(host.expect(ppp::PROTOCOL_LCP, ppp::TERMINATE_ACK, ack));
  EXPECT_EQ(ack.id, 9);
  EXPECT_TRUE(rig.host.ended);
  EXPECT_EQ(rig.session->phase(), ppp::Session::Phase::Dead);
  rig.session->send_ip("x");
  // The Ack was drained by the exchange that sent the Terminate-Request, so anything found here
  // would come from send_ip() on the dead link.
  EXPECT_EQ(rig.host.take(), "");
}

// The module waits a restart period for the host to speak, then sends its
// request itself, and again each period until it gives up.
TEST(PppSession, SilentHostGetsTheRequestAgainThenTheLinkGivesUp) {
  Rig rig;
  peer::Peer host = rig.make_peer();
  EXPECT_EQ(rig.host.take(), "") << "nothing before the host speaks";
  EXPECT_EQ(rig.host.timer_ms, ppp::Session::RESTART_MS);
  int requests = 0;
  // The bound of 20 only keeps the test from running forever should the session never give up.
  for (int i = 0; i < 20 && !rig.host.ended; ++i) {
    host.take(rig.host.take());
    peer::Packet request;
    while (host.expect(ppp::PROTOCOL_LCP, ppp::CONFIGURE_REQUEST, request)) {
      ++requests;
      // Leaves once the queue is empty, since another expect() would poll the session 50 times
      // before failing.
      if (host.queue().empty()) break;
    }
    rig.session->timeout();
  }
  EXPECT_EQ(requests, 1 + ppp::Session::MAX_CONFIGURE);
  EXPECT_TRUE(rig.host.ended);
}

// The host's first request brings the module's own at once, and one the
// module sent before the host listened goes again at the host's first
// packet rather than a restart period later.
TEST(PppSession, ModulesRequestAnswersTheHostsFirstPacket) {
  for (bool spoke_first : {false, true}) {
    SCOPED_TRACE(spoke_first);
    Rig rig;
    peer::Peer host = rig.make_peer();
    if (spoke_first) {
      rig.session->timeout();
      // Taking the bytes without feeding them to the peer is what loses the request.
      ASSERT_NE(rig.host.take(), "") << "a request, lost on the way";
    }
    host.send(ppp::PROTOCOL_LCP, control(ppp::CONFIGURE_REQUEST, 1, option(ppp::LCP_MRU, peer::be16(1500))));
    peer::Packet request, ack;
    ASSERT_TRUE(host.expect(ppp::PROTOCOL_LCP, ppp::CONFIGURE_REQUEST, request));
    ASSERT_TRUE(host.expect(ppp::PROTOCOL_LCP, ppp::CONFIGURE_ACK, ack));
    EXPECT_EQ(ack.id, 1);
    // Exactly one request and one Ack came, so the module did not send its request twice.
    EXPECT_TRUE(host.queue().empty());
    host.send(ppp::PROTOCOL_LCP, control(ppp::CONFIGURE_ACK, request.id, request.data));
    EXPECT_EQ(rig.session->phase(), ppp::Session::Phase::Authenticate) << "LCP opened, PAP next";
  }
}

// On an idle link the module asks for an echo every interval; any frame
// from the host counts as an answer; after ECHO_FAILURES unanswered ones
// the link has gone and ends.
TEST(PppSession, IdleLinkIsEchoedAndGivenUpWhenTheHostIsGone) {
  Rig rig;
  peer::Peer host = rig.make_peer();
  peer::Link link;
  EXPECT_EQ(rig.host.echo_ms, 0u);
  ASSERT_TRUE(host.open(link));
  EXPECT_EQ(rig.host.echo_ms, ppp::Session::ECHO_INTERVAL_MS);
  // The first interval after open() still counts the set-up's frames as signs of life; only the
  // second one is silent and brings an echo.
  rig.session->echo_due();
  EXPECT_EQ(rig.host.take(), "") << "the host spoke in this interval";
  rig.session->echo_due();
  host.take(rig.host.take());
  peer::Packet echo;
  ASSERT_TRUE(host.expect(ppp::PROTOCOL_LCP, ppp::ECHO_REQUEST, echo));
  EXPECT_EQ(echo.data, peer::be32(0xcafe0001)) << "its magic number";
  host.send(ppp::PROTOCOL_LCP, control(ppp::ECHO_REPLY, echo.id, peer::be32(peer::Peer::MAGIC)));
  rig.session->echo_due();
  EXPECT_EQ(rig.host.take(), "") << "answered";
  int requests = 0;
  // From here the peer takes the echoes but answers none, so the failures add up from zero after
  // the reply above.
  for (int i = 0; i < 2 * ppp::Session::ECHO_FAILURES && !rig.host.ended; ++i) {
    rig.session->echo_due();
    host.take(rig.host.take());
    while (host.expect(ppp::PROTOCOL_LCP, ppp::ECHO_REQUEST, echo)) {
      ++requests;
      if (host.queue().empty()) break;
    }
  }
  EXPECT_EQ(requests, ppp::Session::ECHO_FAILURES);
  EXPECT_TRUE(rig.host.ended);
  EXPECT_EQ(rig.host.echo_ms, 0u) << "the timer stopped";
  EXPECT_EQ(rig.session->phase(), ppp::Session::Phase::Dead);
}

TEST(PppSession, ModuleEndsTheLinkWithTerminateRequest) {
  Rig rig;
  peer::Peer host = rig.make_peer();
  peer::Link link;
  ASSERT_TRUE(host.open(link));
  rig.session->terminate();
  // terminate() was called on the session itself, not through an exchange, so its bytes are passed
  // to the peer by hand.
  host.take(rig.host.take());
  peer::Packet request;
  ASSERT_TRUE(host.expect(ppp::PROTOCOL_LCP, ppp::TERMINATE_REQUEST, request));
  // Sending the request is not the end: the link counts as ended only when the host's Ack is in.
  EXPECT_FALSE(rig.host.ended);
  host.send(ppp::PROTOCOL_LCP, control(ppp::TERMINATE_ACK, request.id, ""));
  EXPECT_TRUE(rig.host.ended);
}

}  // namespace
}  // namespace hwsim
