// The virtual GSM module at the far end of dev/ttyAMA0, as the system meets
// it through the serial port and the power-key pin.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "hw/hw.h"
#include "sim/sim.h"

namespace {

using Clock = std::chrono::steady_clock;

// Reads through Serial until text has arrived or timeout_ms has passed.
std::string read_until(const std::string& text, int timeout_ms) {
  std::string got;
  auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (got.find(text) == std::string::npos && Clock::now() < end) {
    if (Serial.available() > 0) {
      got += static_cast<char>(Serial.read());
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  return got;
}

TEST(ModemLine, ModuleIsOffUntilItsPowerKeyIsPulsed) {
  hwsim::ModemTiming timing = hwsim::modem().timing();
  timing.network_ready_ms = 500;
  hwsim::modem().set_timing(timing);
  hwsim::modem().set_power(false);
  hwsim::modem().clear_received();
  Serial.begin(115200);
  Serial.println("AT");
  EXPECT_EQ(read_until("OK", 600), "") << "silent while off";

  pinMode(hwsim::MODEM_POWER_KEY_PIN, OUTPUT);
  digitalWrite(hwsim::MODEM_POWER_KEY_PIN, HIGH);
  delay(1000);
  digitalWrite(hwsim::MODEM_POWER_KEY_PIN, LOW);
  EXPECT_EQ(read_until("SMS Ready\r\n", 30000),
            "\r\nRDY\r\n\r\n+CFUN: 1\r\n\r\n+CPIN: READY\r\n\r\nCall Ready\r\n\r\nSMS Ready\r\n");
  Serial.println("AT");
  EXPECT_EQ(read_until("OK\r\n", 2000), "AT\r\r\nOK\r\n");
  EXPECT_EQ(hwsim::modem().received(), "AT\r\nAT\r\n");
}

TEST(ModemLine, TestEndTakesTheModulesPlaceAndGivesItBack) {
  hwsim::modem().set_power(true);
  hwsim::modem().clear_received();
  hwsim::uart_attach_test_end();
  Serial.begin(115200);
  Serial.println("AT");
  ASSERT_TRUE(hwsim::uart_wait_for("AT\r\n", 2000));
  EXPECT_EQ(read_until("OK", 300), "") << "the module hears nothing now";
  EXPECT_EQ(hwsim::modem().received(), "");

  hwsim::uart_attach_module();
  Serial.println("AT+CSQ");
  EXPECT_EQ(read_until("OK\r\n", 2000), "AT+CSQ\r\r\n+CSQ: 18,0\r\n\r\nOK\r\n");
}

// Events from the network reach a program on the board while it runs: a
// message arrives (+CMTI), the network goes and comes back (+CREG).
TEST(ModemLine, NetworkEventsReachTheProgram) {
  hwsim::modem().set_power(true);
  hwsim::modem().set_registration(1);
  Serial.begin(115200);
  Serial.println("AT+CREG=1;+CMGF=1");
  ASSERT_EQ(read_until("OK\r\n", 2000), "AT+CREG=1;+CMGF=1\r\r\nOK\r\n");
  ASSERT_EQ(hwsim::run_event(hwsim::modem(), "sms +447700900123 Hello board"), "OK");
  EXPECT_EQ(read_until("\r\n+CMTI: \"SM\",1\r\n", 2000), "\r\n+CMTI: \"SM\",1\r\n");
  Serial.println("AT+CMGR=1");
  EXPECT_NE(read_until("OK\r\n", 2000).find("\r\nHello board\r\n"), std::string::npos);
  ASSERT_EQ(hwsim::run_event(hwsim::modem(), "network lost"), "OK");
  EXPECT_EQ(read_until("+CREG: 0\r\n", 2000), "\r\n+CREG: 0\r\n");
  ASSERT_EQ(hwsim::run_event(hwsim::modem(), "network found"), "OK");
  EXPECT_EQ(read_until("+CREG: 1\r\n", 2000), "\r\n+CREG: 1\r\n");
}

TEST(ModemLine, AnswersGoOutAtTheLineRate) {
  hwsim::modem().set_power(true);
  const std::string reply(1000, 'x');
  hwsim::modem().add_script_rule("AT+LONG", reply);
  Serial.begin(115200);
  // Nothing of the answer can leave before the command has been written.
  auto start = Clock::now();
  Serial.println("AT+LONG");
  std::string got = read_until(reply, 5000);
  auto took = Clock::now() - start;
  EXPECT_EQ(got, "AT+LONG\r" + reply);
  // 1008 bytes of 10 bits at 115200 baud take 87.5 ms.
  EXPECT_GE(took, std::chrono::milliseconds(85));

  hwsim::modem().set_burst(true);
  Serial.println("AT+LONG");
  EXPECT_EQ(read_until(reply, 5000), "AT+LONG\r" + reply);
}

}  // namespace
