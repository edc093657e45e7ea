// The virtual module against a host that floods it or asks too much: every
// buffer of the module has a bound, a command line too long for its buffer
// runs nothing, and a data call that asks for more than the network carries
// is told the most it takes, or ends as a module ends it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "sim/modem/at/core.h"
#include "sim/modem/at/line_discipline.h"
#include "sim/modem/at/scheduler.h"
#include "sim/modem/packet/ip_network.h"
#include "sim/modem/packet/name_server.h"
#include "sim/modem/packet/ppp_session.h"
#include "tests/sim/clocked_module.h"
#include "tests/sim/ppp_peer.h"

namespace hwsim {
namespace {

using peer::control;
using peer::option;

constexpr size_t CHUNK = 512;  // what the line hands the module at once

class Flood : public ClockedModule {
 protected:
  void SetUp() override { make(up_and_registered()); }

  void send_in_chunks(const std::string& bytes) {
    for (size_t at = 0; at < bytes.size(); at += CHUNK) module_->receive(bytes.substr(at, CHUNK));
  }
};

TEST_F(Flood, CommandLineLongerThanTheBufferIsDiscardedUpToItsCr) {
  const size_t limit = LineDiscipline::LINE_LIMIT;
  std::string line = "AT+CMGF=1" + std::string(limit, ';');
  // Echoed as far as the buffer goes, then nothing of it runs.
  EXPECT_EQ(talk(line + "\r"), line.substr(0, limit) + "\r");
  EXPECT_FALSE(module_->text_mode());
  EXPECT_EQ(talk("AT\r"), "AT\r\r\nOK\r\n") << "the next line is whole again";
  std::string longest = "AT" + std::string(limit - 2, ' ');
  EXPECT_EQ(talk(longest + "\r"), longest + "\r\r\nOK\r\n") << "a line that fits runs";
}

TEST_F(Flood, ReceivedBytesAreKeptOnlyUpToTheirBound) {
  module_->set_power(false);  // heard by nobody, kept all the same
  std::string bytes;
  for (size_t i = 0; i < 3 * ModemCore::RECEIVED_KEPT; ++i) bytes += static_cast<char>('a' + i % 26);
  send_in_chunks(bytes);
  std::string kept = module_->received();
  EXPECT_GE(kept.size(), ModemCore::RECEIVED_KEPT);
  EXPECT_LE(kept.size(), 2 * ModemCore::RECEIVED_KEPT);
  EXPECT_EQ(kept, bytes.substr(bytes.size() - kept.size())) << "the latest bytes";
}

TEST_F(Flood, InputWhileACommandRunsIsLostPastTheReceiveBuffer) {
  ModemTiming timing = module_->timing();
  timing.byte_ns = 0;
  module_->set_timing(timing);
  module_->receive("ATE0\r");
  // Three times what the buffer holds, while the first command waits for
  // its answer.
  std::string lines;
  while (lines.size() < 3 * ModemCore::INPUT_LIMIT) lines += "AT\r";
  send_in_chunks(lines);
  std::string out = run_ms(ModemCore::INPUT_LIMIT * 20);
  size_t answers = 0;
  for (size_t at = 0; (at = out.find("OK\r\n", at)) != std::string::npos; at += 4) ++answers;
  EXPECT_LE(answers, ModemCore::INPUT_LIMIT / 3 + 2);
  EXPECT_GE(answers, ModemCore::INPUT_LIMIT / 3 - 1) << "what the buffer held is answered";
  // The buffer may have ended inside a line: a CR ends that one first.
  EXPECT_EQ(talk("\rAT\r"), "\r\nOK\r\n");
}

TEST(Transmitter, HoldsAtMostItsLimitOfBytesNotSent) {
  uint64_t now = 0;
  Scheduler s([&now] { return now; });
  s.byte_ns = 1000;
  s.send(std::string(Scheduler::OUT_LIMIT / 2, 'a'));
  s.send(std::string(Scheduler::OUT_LIMIT, 'b'));
  EXPECT_EQ(s.queued(), Scheduler::OUT_LIMIT);
  // Within the few byte times a late transmitter catches up on.
  now = 3 * 1000;
  std::string out = s.transmit(now);
  EXPECT_EQ(out, std::string(4, 'a'));
  EXPECT_EQ(s.queued(), Scheduler::OUT_LIMIT - 4);
  s.send("c");
  EXPECT_EQ(s.queued(), Scheduler::OUT_LIMIT - 3) << "room again once bytes have left";
}

// ---- data calls ----

constexpr char CONNECT[] = "\r\nCONNECT 115200\r\n";

class HostileDataCall : public ClockedModule {
 protected:
  void start(NetworkFactory network) {
    ModemSettings s = up_and_registered();
    s.network = std::move(network);
    make(s);
  }

  peer::Peer host() {
    return peer::Peer([this](const std::string& bytes) { return talk(bytes, 50); });
  }

  // Dials: CONNECT; the module's PPP then waits for the host's to speak.
  void dial(peer::Peer& p) {
    std::string out = talk("ATD*99#\r", 100);
    ASSERT_EQ(out.substr(0, out.find('\x7e')), std::string("ATD*99#\r") + CONNECT);
    if (out.find('\x7e') != std::string::npos) p.take(out.substr(out.find('\x7e')));
  }
};

TEST_F(HostileDataCall, MruAboveWhatTheNetworkCarriesIsNakedWithTheLargestItTakes) {
  if (!slirp_available()) GTEST_SKIP() << "libslirp0 is not installed (apt-get install libslirp0)";
  start(make_slirp_network);
  peer::Peer p = host();
  dial(p);
  for (uint16_t asked : {uint16_t{LARGEST_NETWORK_MTU + 1}, uint16_t{65535}}) {
    SCOPED_TRACE(asked);
    p.send(ppp::PROTOCOL_LCP, control(ppp::CONFIGURE_REQUEST, 9, option(ppp::LCP_MRU, peer::be16(asked))));
    peer::Packet nak;
    ASSERT_TRUE(p.expect(ppp::PROTOCOL_LCP, ppp::CONFIGURE_NAK, nak));
    EXPECT_EQ(nak.data, option(ppp::LCP_MRU, peer::be16(LARGEST_NETWORK_MTU)));
  }
  // The largest it takes carries the call: the gateway answers a ping.
  peer::Link link;
  ASSERT_TRUE(p.open(link, "web", "web", LARGEST_NETWORK_MTU));
  std::string icmp = std::string("\x08\x00\x00\x00\x12\x34\x00\x01", 8) + "pingdata";
  uint16_t sum = internet_checksum(icmp);
  icmp[2] = static_cast<char>(sum >> 8);
  icmp[3] = static_cast<char>(sum & 0xff);
  p.send(ppp::PROTOCOL_IP, peer::ipv4(1, link.address, link.gateway, icmp));
  bool answered = false;
  for (int i = 0; i < 500 && !answered; ++i) {
    p.take(run_ms(10));
    for (const peer::Packet& got : p.queue()) answered = answered || got.protocol == ppp::PROTOCOL_IP;
    if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(answered);
  EXPECT_TRUE(module_->data_call());
}

TEST_F(HostileDataCall, NetworkThatCannotComeUpEndsTheCallWithTerminateAndNoCarrier) {
  int made = 0;
  start([&made](const NetworkAddresses&, std::function<void()>) -> std::unique_ptr<IpNetwork> {
    ++made;
    return nullptr;
  });
  peer::Peer p = host();
  dial(p);
  peer::Link link;
  ASSERT_TRUE(p.open(link));
  EXPECT_EQ(made, 1);
  peer::Packet request;
  ASSERT_TRUE(p.expect(ppp::PROTOCOL_LCP, ppp::TERMINATE_REQUEST, request));
  std::string out = talk(peer::frame(ppp::PROTOCOL_LCP, control(ppp::TERMINATE_ACK, request.id, "")));
  EXPECT_EQ(out.substr(out.rfind('\x7e') + 1), "\r\nNO CARRIER\r\n");
  EXPECT_FALSE(module_->data_call());
  EXPECT_EQ(talk("AT\r"), "AT\r\r\nOK\r\n");
}

// A network with more for the host than any line carries.
class EndlessNetwork : public IpNetwork {
 public:
  explicit EndlessNetwork(int* taken) : taken_(taken) {}
  void send(const std::string&) override {}
  bool receive(std::string& packet) override {
    if (*taken_ >= LOTS) return false;
    ++*taken_;
    packet = std::string("\x45\x00", 2) + std::string(998, '\0');
    return true;
  }
  static constexpr int LOTS = 20000;

 private:
  int* taken_;
};

TEST_F(HostileDataCall, PacketsForTheHostWaitInTheNetworkWhileTheLineIsBusy) {
  int taken = 0;
  start([&taken](const NetworkAddresses&, std::function<void()>) -> std::unique_ptr<IpNetwork> {
    return std::make_unique<EndlessNetwork>(&taken);
  });
  peer::Peer p = host();
  dial(p);
  peer::Link link;
  ASSERT_TRUE(p.open(link));
  run_ms(1000);
  // A second at 115200 baud carries some 11 packets; a few more wait on the line.
  EXPECT_GT(taken, 5);
  EXPECT_LT(taken, 100);
}

}  // namespace
}  // namespace hwsim
