// The network's time (the control socket's time event, NITZ) as the host
// sees it: +CCLK follows it after +CTZU=1, +CTZR reports its zone as
// +CTZV, +CTZE or +CTZEU (3GPP TS 27.007, 8.40 and 8.41).
#include <gtest/gtest.h>

#include <string>

#include "sim/modem/modem_events.h"
#include "tests/sim/clocked_module.h"
#include "tests/sim/module_exchange.h"

namespace {

using hwsim::ClockedModule;
using moduletest::Exchange;
using moduletest::OK;
using moduletest::answer;

class TimeZoneCommands : public ClockedModule, public ::testing::WithParamInterface<Exchange> {};

// A new module is made for each row, so the "OffAtFirst" rows read the settings as they stand
// before any command changes them.
TEST_P(TimeZoneCommands, AnswerAsTheStandardSays) {
  make(hwsim::up_and_registered());
  EXPECT_EQ(talk(GetParam().input, 2000), GetParam().expected);
}

// UpdateSet sends two command lines and so expects two echoes and two results; ReportingSet joins
// its commands with a semicolon and gets one echo and one OK.
const Exchange EXCHANGES[] = {
    {"UpdateOffAtFirst", "AT+CTZU?\r", answer("AT+CTZU?\r", "+CTZU: 0")},
    {"UpdateTest", "AT+CTZU=?\r", answer("AT+CTZU=?\r", "+CTZU: (0,1)")},
    {"UpdateSet", "AT+CTZU=1\rAT+CTZU?\r", "AT+CTZU=1\r" + OK + answer("AT+CTZU?\r", "+CTZU: 1")},
    {"UpdateOutOfRange", "AT+CTZU=2\r", "AT+CTZU=2\r\r\nERROR\r\n"},
    {"UpdateWithoutValue", "AT+CTZU\r", "AT+CTZU\r\r\nERROR\r\n"},
    {"ReportingOffAtFirst", "AT+CTZR?\r", answer("AT+CTZR?\r", "+CTZR: 0")},
    {"ReportingTest", "AT+CTZR=?\r", answer("AT+CTZR=?\r", "+CTZR: (0-3)")},
    {"ReportingSet", "AT+CTZR=3;+CTZR?\r", answer("AT+CTZR=3;+CTZR?\r", "+CTZR: 3")},
    {"ReportingOutOfRange", "AT+CTZR=4\r", "AT+CTZR=4\r\r\nERROR\r\n"},
};
// The row's name becomes the test's suffix, so it must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(TimeZone, TimeZoneCommands, ::testing::ValuesIn(EXCHANGES),
                         [](const auto& info) { return std::string(info.param.name); });

class NetworkTime : public ClockedModule {
 protected:
  void SetUp() override { make(hwsim::up_and_registered()); }
  // Returns what the host receives in the 100 ms after the event. The event itself must be
  // answered OK, so refused lines cannot go through here.
  std::string event(const std::string& line) {
    EXPECT_EQ(hwsim::run_event(*module_, line), "OK") << line;
    return run_ms(100);
  }
};

// The network's local time 14:30 at +08 (two hours, one of them daylight
// saving): the clock follows, each report says it its way.
TEST_F(NetworkTime, ClockFollowsAndEachReportSaysIt) {
  talk("AT+CCLK=\"26/01/01,00:00:00+00\"\r");
  EXPECT_EQ(event("time 26/06/15,14:30:00+08 1"), "") << "nothing asked for yet";
  EXPECT_EQ(talk("AT+CCLK?\r"), answer("AT+CCLK?\r", "+CCLK: \"26/01/01,00:00:00+00\"")) << "+CTZU=0 keeps it";
  talk("AT+CTZU=1;+CTZR=1\r");
  EXPECT_EQ(event("time 26/06/15,14:30:00+08 1"), "\r\n+CTZV: \"+08\"\r\n");
  EXPECT_EQ(talk("AT+CCLK?\r"), answer("AT+CCLK?\r", "+CCLK: \"26/06/15,14:30:00+08\""));
  // The exchanges and event() add time of their own, which must stay under a second in total for
  // the clock to read 14:31:00.
  run_ms(60000);
  EXPECT_EQ(talk("AT+CCLK?\r"), answer("AT+CCLK?\r", "+CCLK: \"26/06/15,14:31:00+08\"")) << "and runs on";
  talk("AT+CTZR=2\r");
  // +CTZE gives the local time as sent, with the year in four digits where +CCLK has two.
  EXPECT_EQ(event("time 26/12/31,23:59:30-20 0"), "\r\n+CTZE: \"-20\",0,\"2026/12/31,23:59:30\"\r\n");
  EXPECT_EQ(talk("AT+CCLK?\r"), answer("AT+CCLK?\r", "+CCLK: \"26/12/31,23:59:30-20\""));
  talk("AT+CTZR=3\r");
  // +CTZEU gives universal time: +08 is eight quarter hours, so 14:30 becomes 12:30. The daylight
  // saving hour is already in the zone and is not taken off again.
  EXPECT_EQ(event("time 26/06/15,14:30:00+08 1"), "\r\n+CTZEU: \"+08\",1,\"2026/06/15,12:30:00\"\r\n");
  talk("AT+CTZR=0\r");
  EXPECT_EQ(event("time 26/06/15,14:30:00+08"), "");
}

// Off the network no time comes.
TEST_F(NetworkTime, NothingWithoutTheNetwork) {
  // Both settings are on, so only the lost registration can explain the silence.
  talk("AT+CTZU=1;+CTZR=1;+CCLK=\"26/01/01,00:00:00+00\"\r");
  module_->set_registration(0);
  // Anything the module says about the lost registration is dropped here, before event() collects
  // its output.
  run_ms(100);
  EXPECT_EQ(event("time 26/06/15,14:30:00+08"), "");
  EXPECT_EQ(talk("AT+CCLK?\r"), answer("AT+CCLK?\r", "+CCLK: \"26/01/01,00:00:00+00\""));
}

TEST_F(NetworkTime, BadEventsAreRefused) {
  const std::string usage =
      "ERROR usage: time yy/MM/dd,hh:mm:ss+zz [DST], the local time, its zone in quarter hours, DST 0 to 2";
  // In turn: no time, month 13, a zone of 97 quarter hours, DST 3, and a space for the comma with
  // no zone.
  for (const char* line : {"time", "time 26/13/01,00:00:00+00", "time 26/01/01,00:00:00+97",
                           "time 26/01/01,00:00:00+00 3", "time 26/01/01 00:00:00"}) {
    EXPECT_EQ(hwsim::run_event(*module_, line), usage) << line;
  }
}

}  // namespace
