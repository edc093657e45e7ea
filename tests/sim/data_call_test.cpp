// Data calls on the module's line: the dial's answers in each state, PPP
// over the call from the tests' own host side, the escape and ATO, the
// ends of a call, and packets through the module's network to a server on
// this machine's loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "sim/modem/packet/name_server.h"
#include "sim/modem/packet/ppp_session.h"
#include "tests/sim/clocked_module.h"
#include "tests/sim/ppp_peer.h"

namespace hwsim {
namespace {

using peer::control;
using peer::ipv4;
using peer::udp;

// The result text with the rate, as the module answers in its default settings; after ATX0 the
// rate is gone and after ATV0 a bare digit comes instead, so those cases spell out their own
// answers.
constexpr char CONNECT[] = "\r\nCONNECT 115200\r\n";
constexpr uint64_t GUARD_MS = 1000;  // S12 = 50 fiftieths

// What the module sent before its first frame (the text of the line).
std::string text_before_frames(const std::string& out) { return out.substr(0, out.find('\x7e')); }

class DataCall : public ClockedModule {
 protected:
  // Starts from a module that is on and registered, so that a dial can connect at once. Tests that
  // need other settings call make() again, which replaces this module.
  void SetUp() override { make(up_and_registered()); }

  // The link between the tests' PPP side and the module: bytes given to the function go in through
  // talk(), 50 ms pass on the test's clock, and what the module sent meanwhile is returned. It
  // looks up module_ at the time of the call, so the fixture must outlive the peer.
  peer::Peer host() {
    return peer::Peer([this](const std::string& bytes) { return talk(bytes, 50); });
  }

  // Dials, and brings the host's PPP up.
  void online(peer::Peer& p, peer::Link& link) {
    ASSERT_EQ(talk("ATD*99#\r", 100), std::string("ATD*99#\r") + CONNECT) << "the module waits for the host's PPP";
    ASSERT_TRUE(p.open(link));
  }
};

TEST_F(DataCall, DialAnswersInEachState) {
  struct Case {
    const char* name;
    std::function<void(ModemSettings&)> setup;
    std::string lines;   // command lines sent first
    std::string dial;
    std::string answer;  // what comes before the first frame
    bool connected;
  };
  const Case CASES[] = {
      {"*99#", [](ModemSettings&) {}, "", "ATD*99#\r", std::string("ATD*99#\r") + CONNECT, true},
      {"with a cid", [](ModemSettings&) {}, "", "ATD*99***1#\r", std::string("ATD*99***1#\r") + CONNECT, true},
      {"+CGDATA", [](ModemSettings&) {}, "", "AT+CGDATA=\"PPP\",1\r", std::string("AT+CGDATA=\"PPP\",1\r") + CONNECT, true},
      {"X0 gives no rate", [](ModemSettings&) {}, "ATX0\r", "ATD*99#\r", "ATD*99#\r\r\nCONNECT\r\n", true},
      {"numeric", [](ModemSettings&) {}, "ATV0\r", "ATD*99#\r", "ATD*99#\r1\r", true},
      {"not registered", [](ModemSettings& s) { s.registration = 0; }, "", "ATD*99#\r", "ATD*99#\r\r\nNO CARRIER\r\n", false},
      {"not registered, +CGDATA", [](ModemSettings& s) { s.registration = 0; }, "", "AT+CGDATA=\"PPP\",1\r",
       "AT+CGDATA=\"PPP\",1\r\r\n+CME ERROR: 30\r\n", false},
      {"no SIM", [](ModemSettings& s) { s.sim_present = false; }, "", "ATD*99#\r", "ATD*99#\r\r\n+CME ERROR: 10\r\n", false},
      {"a context not defined", [](ModemSettings&) {}, "", "ATD*99***7#\r", "ATD*99***7#\r\r\nNO CARRIER\r\n", false},
      {"a context not defined, +CGDATA", [](ModemSettings&) {}, "", "AT+CGDATA=\"PPP\",7\r",
       "AT+CGDATA=\"PPP\",7\r\r\n+CME ERROR: 50\r\n", false},
      {"another context", [](ModemSettings&) {}, "AT+CGDCONT=3,\"IP\",\"web\"\r", "ATD*99***3#\r",
       std::string("ATD*99***3#\r") + CONNECT, true},
      {"another protocol", [](ModemSettings&) {}, "", "AT+CGDATA=\"M-PT\",1\r", "AT+CGDATA=\"M-PT\",1\r\r\n+CME ERROR: 4\r\n", false},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    ModemSettings settings = up_and_registered();
    c.setup(settings);
    make(settings);
    if (!c.lines.empty()) talk(c.lines);
    std::string out = talk(c.dial);
    EXPECT_EQ(text_before_frames(out), c.answer);
    EXPECT_EQ(module_->data_call(), c.connected);
    if (c.connected) {
      EXPECT_EQ(out.find('\x7e'), std::string::npos) << "no frame before the host's";
      peer::Peer p = host();
      peer::Link link;
      EXPECT_TRUE(p.open(link));
    }
  }
}

TEST_F(DataCall, HostsTerminateEndsTheCallWithNoCarrier) {
  peer::Peer p = host();
  peer::Link link;
  online(p, link);
  EXPECT_EQ(link.address & 0xffffff00u, link.gateway & 0xffffff00u);
  // Sent with talk() and not p.send(), because the raw output is needed below for the text that
  // follows the last frame.
  std::string out = talk(peer::frame(ppp::PROTOCOL_LCP, control(ppp::TERMINATE_REQUEST, 5, "")));
  p.take(out);
  peer::Packet ack;
  ASSERT_TRUE(p.expect(ppp::PROTOCOL_LCP, ppp::TERMINATE_ACK, ack));
  // What follows the last flag is plain text again, which also shows the order: the
  // acknowledgement goes out first, then the result code.
  EXPECT_EQ(out.substr(out.rfind('\x7e') + 1), "\r\nNO CARRIER\r\n");
  EXPECT_FALSE(module_->data_call());
  EXPECT_EQ(talk("AT\r"), "AT\r\r\nOK\r\n") << "in command mode again";
}

TEST_F(DataCall, EscapeWithItsGuardTimesThenAtoAndAth) {
  peer::Peer p = host();
  peer::Link link;
  online(p, link);
  // The PPP traffic of online() counts as data, so the line must be silent for longer than the
  // guard time before an escape can be tried. Below, the 1100 ms that end one attempt serve as the
  // silence before the next.
  run_ms(GUARD_MS + 100);
  // Too soon after other data, or too slow between its characters: no escape.
  module_->receive("x+++");
  EXPECT_EQ(run_ms(GUARD_MS + 100), "");
  module_->receive("++");
  run_ms(GUARD_MS + 100);
  module_->receive("+");
  EXPECT_EQ(run_ms(GUARD_MS + 100), "");
  // Data right after the three characters: no escape either.
  module_->receive("+++");
  run_ms(GUARD_MS / 2);
  module_->receive("y");
  EXPECT_EQ(run_ms(GUARD_MS + 100), "");

  // The 1100 ms after "y" were the silence before. After the three characters 500 ms are too few,
  // and 1000 more make 1500, past the guard time.
  module_->receive("+++");
  EXPECT_EQ(run_ms(GUARD_MS / 2), "") << "not before the guard time after it";
  EXPECT_EQ(run_ms(GUARD_MS), "\r\nOK\r\n");
  EXPECT_TRUE(module_->data_call());
  EXPECT_EQ(talk("AT+CSQ\r"), "AT+CSQ\r\r\n+CSQ: 18,0\r\n\r\nOK\r\n") << "commands while the call holds";
  // The whole output is compared, so no frame may follow CONNECT: going back online does not start
  // a new LCP negotiation, unlike a dial.
  EXPECT_EQ(talk("ATO\r"), std::string("ATO\r") + CONNECT);

  // Back online: the link is as it was.
  p.send(ppp::PROTOCOL_LCP, control(ppp::ECHO_REQUEST, 3, peer::be32(peer::Peer::MAGIC)));
  peer::Packet reply;
  EXPECT_TRUE(p.expect(ppp::PROTOCOL_LCP, ppp::ECHO_REPLY, reply));

  // The echo request and its reply were data again, so a new silence is due before the escape.
  run_ms(GUARD_MS + 100);
  module_->receive("+++");
  EXPECT_EQ(run_ms(GUARD_MS + 100), "\r\nOK\r\n");
  EXPECT_EQ(talk("ATH\r"), "ATH\r\r\nOK\r\n");
  EXPECT_FALSE(module_->data_call());
  EXPECT_EQ(talk("ATO\r"), "ATO\r\r\nNO CARRIER\r\n") << "no call to go back to";
}

TEST_F(DataCall, ContextIsActiveWithItsAddressForTheCallsLength) {
  EXPECT_EQ(talk("AT+CGACT?\r"), "AT+CGACT?\r\r\n+CGACT: 1,0\r\n\r\nOK\r\n");
  peer::Peer p = host();
  peer::Link link;
  online(p, link);
  EXPECT_EQ(link.address, 0x0a40000au);
  // The context can be asked about only in command mode, so the test escapes and leaves the call
  // up.
  run_ms(GUARD_MS + 100);
  module_->receive("+++");
  EXPECT_EQ(run_ms(GUARD_MS + 100), "\r\nOK\r\n");
  EXPECT_EQ(talk("AT+CGACT?\r"), "AT+CGACT?\r\r\n+CGACT: 1,1\r\n\r\nOK\r\n");
  EXPECT_EQ(talk("AT+CGPADDR=1\r"), "AT+CGPADDR=1\r\r\n+CGPADDR: 1,\"10.64.0.10\"\r\n\r\nOK\r\n");
  // Taking the context down under the call ends it.
  EXPECT_EQ(talk("AT+CGACT=0,1\r", 3000), "AT+CGACT=0,1\r\r\nOK\r\n\r\nNO CARRIER\r\n");
  EXPECT_FALSE(module_->data_call());
  EXPECT_EQ(talk("AT+CGACT?\r"), "AT+CGACT?\r\r\n+CGACT: 1,0\r\n\r\nOK\r\n");
}

TEST_F(DataCall, CredentialsOfTheContextAreAskedFor) {
  struct Case {
    const char* auth;
    uint16_t asked;
    const char* password;
    bool up;
  };
  const Case CASES[] = {{"1", ppp::PROTOCOL_PAP, "secret", true},
                        {"1", ppp::PROTOCOL_PAP, "wrong", false},
                        {"2", ppp::PROTOCOL_CHAP, "secret", true},
                        {"2", ppp::PROTOCOL_CHAP, "wrong", false}};
  for (const Case& c : CASES) {
    SCOPED_TRACE(std::string(c.auth) + " " + c.password);
    make(up_and_registered());
    ASSERT_EQ(talk(std::string("AT+CGAUTH=1,") + c.auth + ",\"web\",\"secret\"\r"),
              std::string("AT+CGAUTH=1,") + c.auth + ",\"web\",\"secret\"\r\r\nOK\r\n");
    peer::Peer p = host();
    talk("ATD*99#\r", 100);
    peer::Link link;
    EXPECT_EQ(bool(p.open(link, "web", c.password)), c.up);
    EXPECT_EQ(link.auth, c.asked);
    if (!c.up) {
      // The module ends the link, and then the call.
      peer::Packet terminate;
      ASSERT_TRUE(p.expect(ppp::PROTOCOL_LCP, ppp::TERMINATE_REQUEST, terminate));
      std::string end = talk(peer::frame(ppp::PROTOCOL_LCP, control(ppp::TERMINATE_ACK, terminate.id, "")));
      EXPECT_EQ(end, "\r\nNO CARRIER\r\n");
      EXPECT_FALSE(module_->data_call());
    }
  }
}

TEST_F(DataCall, DroppedLineEndsTheCall) {
  peer::Peer p = host();
  peer::Link link;
  online(p, link);
  module_->line_dropped();
  EXPECT_EQ(run_ms(100), "") << "nobody to tell";
  EXPECT_FALSE(module_->data_call());
}

// A host whose PPP has not spoken after CONNECT (its modem manager still
// holds the port, pppd has not opened it yet): the module waits, and the
// link comes up within a second of the host's first packet, whether the
// module's own request had gone out meanwhile (lost, nobody read it) or not.
TEST_F(DataCall, HostThatSpeaksLateIsUpWithinASecondOfItsFirstPacket) {
  for (uint64_t silence_ms : {2000u, 8000u}) {
    SCOPED_TRACE(silence_ms);
    make(up_and_registered());
    ASSERT_EQ(talk("ATD*99#\r"), std::string("ATD*99#\r") + CONNECT);
    std::string meanwhile = run_ms(silence_ms);
    EXPECT_EQ(meanwhile.find('\x7e') != std::string::npos, silence_ms > ppp::Session::RESTART_MS)
        << "the module speaks first only after a restart period";
    peer::Peer p = host();
    peer::Link link;
    uint64_t first_packet = now_;
    ASSERT_TRUE(p.open(link));
    EXPECT_LT(now_ - first_packet, 1000 * MS);
    EXPECT_EQ(link.address, 0x0a40000au);
  }
}

// A host whose PPP goes silent mid-call (pppd killed, and DTR has no wire
// to drop): the module's echoes go unanswered and it ends the call as
// pppd's lcp-echo-failure does, with NO CARRIER, the context down and its
// +CGEV; then commands again. A host that answers keeps the call.
TEST_F(DataCall, HostThatGoesSilentGetsNoCarrier) {
  talk("AT+CGEREP=2\r");
  EXPECT_EQ(talk("ATD*99#\r"), std::string("ATD*99#\r\r\n+CGEV: ME PDN ACT 1\r\n") + CONNECT);
  peer::Peer p = host();
  peer::Link link;
  ASSERT_TRUE(p.open(link));
  for (int answered = 0; answered < 3; ++answered) {
    p.take(run_ms(ppp::Session::ECHO_INTERVAL_MS));
    peer::Packet echo;
    if (p.expect(ppp::PROTOCOL_LCP, ppp::ECHO_REQUEST, echo)) {
      p.send(ppp::PROTOCOL_LCP, control(ppp::ECHO_REPLY, echo.id, peer::be32(peer::Peer::MAGIC)));
    }
  }
  EXPECT_TRUE(module_->data_call()) << "a host that answers";
  std::string out = run_ms(ppp::Session::ECHO_INTERVAL_MS * (ppp::Session::ECHO_FAILURES + 2));
  p.take(out);
  int echoes = 0;
  for (const peer::Packet& packet : p.queue()) echoes += packet.protocol == ppp::PROTOCOL_LCP && packet.code == ppp::ECHO_REQUEST;
  EXPECT_EQ(echoes, ppp::Session::ECHO_FAILURES);
  EXPECT_EQ(out.substr(out.rfind('\x7e') + 1), "\r\nNO CARRIER\r\n\r\n+CGEV: ME PDN DEACT 1\r\n");
  EXPECT_FALSE(module_->data_call());
  EXPECT_FALSE(module_->pdp_contexts()[1].active);
  EXPECT_EQ(talk("AT\r"), "AT\r\r\nOK\r\n");
}

TEST_F(DataCall, SilentHostIsGivenUpOnAfterTheModulesRequests) {
  talk("ATD*99#\r");
  // A restart period of waiting, the request and ten more, three seconds
  // apart, then the call ends.
  std::string out = run_ms(ppp::Session::RESTART_MS * (ppp::Session::MAX_CONFIGURE + 2) + 100);
  EXPECT_EQ(out.substr(out.rfind('\x7e') + 1), "\r\nNO CARRIER\r\n");
  EXPECT_FALSE(module_->data_call());
}

// ---- through the network ----


class DataCallNetwork : public DataCall {
 protected:
  // A skip returns from SetUp() before a module exists, and the test's body is not run.
  void SetUp() override {
    if (!slirp_available()) GTEST_SKIP() << "libslirp0 is not installed (apt-get install libslirp0)";
    ModemSettings s = up_and_registered();
    s.network = make_slirp_network;
    make(s);
  }

  // The host's next IP packet, waiting in real time for the network's thread.
  bool next_ip(peer::Peer& p, std::string& packet) {
    // Two clocks have to advance: run_ms() moves the module's, and the sleep gives the network's
    // thread real time. 500 turns of 10 ms make about five seconds on both before giving up.
    for (int i = 0; i < 500; ++i) {
      p.take(run_ms(10));
      peer::Packet got;
      // Packets of other protocols stay in the queue for a later expect(). The data is copied out
      // before erase() invalidates the iterator.
      for (auto it = p.queue().begin(); it != p.queue().end(); ++it) {
        if (it->protocol == ppp::PROTOCOL_IP) {
          packet = it->data;
          p.queue().erase(it);
          return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

TEST_F(DataCallNetwork, UdpReachesALoopbackServerThroughTheGatewayAndBack) {
  int server = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(server, 0);
  // The port stays 0, so the system picks a free one at bind(), and getsockname() reads it back.
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
  socklen_t size = sizeof where;
  getsockname(server, reinterpret_cast<sockaddr*>(&where), &size);
  uint16_t port = ntohs(where.sin_port);
  timeval wait{10, 0};
  setsockopt(server, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);

  peer::Peer p = host();
  peer::Link link;
  online(p, link);
  p.send(ppp::PROTOCOL_IP, udp(link.address, link.gateway, 4000, port, "hello, loopback"));
  char buffer[64] = {};
  sockaddr_in from{};
  socklen_t from_size = sizeof from;
  ssize_t n = -1;
  // The server is polled, because a blocking receive would stop the module's clock, and the
  // datagram gets out of the module while run_ms() runs.
  for (int i = 0; i < 500 && n < 0; ++i) {
    run_ms(10);
    n = recvfrom(server, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &from_size);
    if (n < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(n, 15);
  EXPECT_EQ(std::string(buffer, 15), "hello, loopback");
  // The answer goes to the address the datagram came from, which is the network's own socket on
  // this machine and not the host's 10.64.0.x address.
  ASSERT_EQ(sendto(server, "and back", 8, 0, reinterpret_cast<sockaddr*>(&from), from_size), 8);
  std::string packet;
  ASSERT_TRUE(next_ip(p, packet));
  // Offsets in a packet with a 20-byte IP header: source at 12, destination at 16, then UDP's
  // destination port at 22 and its data at 28. The source must be the gateway, though the server
  // is on loopback.
  EXPECT_EQ(peer::get32(packet, 12), link.gateway);
  EXPECT_EQ(peer::get32(packet, 16), link.address);
  EXPECT_EQ(peer::get16(packet, 22), 4000);
  EXPECT_EQ(packet.substr(28), "and back");
  close(server);
}

TEST_F(DataCallNetwork, GatewayAnswersPingsAndTheModulesNameServerItsNames) {
  peer::Peer p = host();
  peer::Link link;
  online(p, link);
  // ICMP echo request, id 0x1234, sequence 1.
  std::string icmp = std::string("\x08\x00\x00\x00\x12\x34\x00\x01", 8) + "pingdata";
  // The sum is taken while the checksum field still holds zeros, then stored there high byte
  // first.
  uint16_t sum = internet_checksum(icmp);
  icmp[2] = static_cast<char>(sum >> 8);
  icmp[3] = static_cast<char>(sum & 0xff);
  p.send(ppp::PROTOCOL_IP, ipv4(1, link.address, link.gateway, icmp));
  std::string reply;
  ASSERT_TRUE(next_ip(p, reply));
  EXPECT_EQ(reply[9], 1);
  EXPECT_EQ(static_cast<uint8_t>(reply[20]), 0) << "echo reply";
  // The type and the checksum differ in a reply, so the comparison starts at the id, four bytes
  // into the ICMP message.
  EXPECT_EQ(reply.substr(24), icmp.substr(4));

  struct Case {
    std::string name;
    uint8_t rcode;
    int answers;
  };
  // The capitals check that names match whatever their case; an unknown name gets code 3, no such
  // name, and no answer record.
  const Case CASES[] = {{"www.hwsim", 0, 1}, {"GATEWAY.hwsim", 0, 1}, {"example.com", 3, 0}};
  uint16_t id = 0x4242;
  for (const Case& c : CASES) {
    // A 12-byte DNS header: the id, flags asking for recursion, one question and three zero
    // counts. The length is given because the literal contains zero bytes.
    std::string query = peer::be16(id) + std::string("\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
    size_t start = 0;
    while (start <= c.name.size()) {
      size_t dot = c.name.find('.', start);
      if (dot == std::string::npos) dot = c.name.size();
      query += static_cast<char>(dot - start);
      query += c.name.substr(start, dot - start);
      start = dot + 1;
    }
    // The zero length that ends the name, then type 1 (A) and class 1 (IN).
    query += std::string("\x00\x00\x01\x00\x01", 5);
    p.send(ppp::PROTOCOL_IP, udp(link.address, link.dns1, 5353, DNS_PORT, query));
    std::string answer;
    ASSERT_TRUE(next_ip(p, answer)) << c.name;
    std::string dns = answer.substr(28);
    EXPECT_EQ(peer::get16(dns, 0), id);
    EXPECT_EQ(dns[3] & 0x0f, c.rcode) << c.name;
    EXPECT_EQ(peer::get16(dns, 6), c.answers) << c.name;
    if (c.answers) {
      // The address is the last field of an A record, so with one answer at the end it is the
      // message's last four bytes.
      EXPECT_EQ(peer::get32(dns, dns.size() - 4), link.gateway);
    }
    // A new id for the next query, so that a late answer to this one would not match.
    ++id;
  }
}

}  // namespace
}  // namespace hwsim
