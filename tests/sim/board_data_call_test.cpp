// A data call through the simulated board's UART: the system's Serial on
// dev/ttyAMA0 dials the virtual module, and the tests' own PPP brings the
// link up over it and sends a datagram to a server on this machine's
// loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "hw/hw.h"
#include "sim/modem/packet/ip_network.h"
#include "sim/modem/packet/name_server.h"
#include "sim/sim.h"
#include "tests/sim/ppp_peer.h"

namespace {

using Clock = std::chrono::steady_clock;

// What has come on Serial within ms, or until text has.
std::string read_for(int ms, const std::string& text = "") {
  std::string got;
  auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end && (text.empty() || got.find(text) == std::string::npos)) {
    if (Serial.available() > 0) {
      got += static_cast<char>(Serial.read());
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  return got;
}

TEST(BoardDataCall, UartCarriesTheLinkToTheModulesNetwork) {
  if (!hwsim::slirp_available()) GTEST_SKIP() << "libslirp0 is not installed (apt-get install libslirp0)";
  hwsim::modem().set_power(true);
  hwsim::modem().set_registration(1);
  Serial.begin(115200);
  Serial.write("ATD*99#\r");
  std::string connected = read_for(3000, "CONNECT 115200\r\n");
  ASSERT_NE(connected.find("\r\nCONNECT 115200\r\n"), std::string::npos) << connected;

  hwsim::peer::Peer host([](const std::string& bytes) {
    std::string out = bytes;
    if (!out.empty()) Serial.write(&out[0], static_cast<int>(out.size()));
    return read_for(60);
  });
  hwsim::peer::Link link;
  ASSERT_TRUE(host.open(link));
  EXPECT_EQ(link.address, 0x0a40000au);
  EXPECT_TRUE(hwsim::modem().data_call());

  uint16_t server_port = 0;
  int server = hwsim::peer::loopback_udp_server(server_port);
  ASSERT_GE(server, 0);
  const std::string payload = "through the UART";
  host.send(hwsim::ppp::PROTOCOL_IP,
            hwsim::peer::udp(link.address, link.gateway, 4000, server_port, payload));
  char got[64] = {};
  ssize_t n = recv(server, got, sizeof got, 0);
  EXPECT_EQ(std::string(got, n > 0 ? static_cast<size_t>(n) : 0), payload);
  close(server);

  // The host's PPP ends the link: NO CARRIER, and commands again.
  std::string terminate =
      hwsim::peer::frame(hwsim::ppp::PROTOCOL_LCP, hwsim::peer::control(hwsim::ppp::TERMINATE_REQUEST, 2, ""));
  Serial.write(&terminate[0], static_cast<int>(terminate.size()));
  std::string rest = read_for(2000, "NO CARRIER\r\n");
  EXPECT_NE(rest.find("\r\nNO CARRIER\r\n"), std::string::npos);
  EXPECT_FALSE(hwsim::modem().data_call());
  Serial.write("AT\r");
  EXPECT_EQ(read_for(2000, "OK\r\n"), "AT\r\r\nOK\r\n");
}

}  // namespace
