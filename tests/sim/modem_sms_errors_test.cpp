// Message commands refused as 27.005 numbers the reasons: the SIM absent
// (310), locked by its PIN (311) or PUK (316), busy in the window before
// SMS Ready (314), and a send without network service (331), at once;
// bare ERROR under +CMEE=0, the text under +CMEE=2.
#include <gtest/gtest.h>

#include <string>

#include "tests/sim/clocked_module.h"

namespace {

using hwsim::ClockedModule;
using hwsim::ModemSettings;

enum class SimState { Absent, PinLocked, PukLocked, Busy };

struct Refusal {
  const char* name;
  SimState state;
  const char* command;
  int cmee;
  const char* error;  // what follows the echo
};
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class SmsRefusals : public ClockedModule, public ::testing::WithParamInterface<Refusal> {
 protected:
  // A module just switched on, in the state asked for, before SMS Ready
  // (and, with the SIM open, after it, for the comparison).
  void start(SimState state) {
    ModemSettings s;
    s.sim_present = state != SimState::Absent;
    if (state == SimState::PinLocked || state == SimState::PukLocked) s.pin = "1234";
    make(s);
    press_key(1000);
    run_ms(1500 + 300);  // booted, the SIM's state reported, SMS Ready still to come
    if (state == SimState::PukLocked) {
      for (int i = 0; i < 3; ++i) talk("AT+CPIN=\"0000\"\r");
    }
  }
};

TEST_P(SmsRefusals, GiveTheirNumber) {
  const Refusal& r = GetParam();
  start(r.state);
  talk("AT+CMEE=" + std::to_string(r.cmee) + "\r");
  EXPECT_EQ(talk(std::string(r.command) + "\r"), std::string(r.command) + "\r\r\n" + r.error + "\r\n");
}

const Refusal REFUSALS[] = {
    {"BusyFormat", SimState::Busy, "AT+CMGF=1", 1, "+CMS ERROR: 314"},
    {"BusyList", SimState::Busy, "AT+CMGL=4", 1, "+CMS ERROR: 314"},
    {"BusyStorage", SimState::Busy, "AT+CPMS?", 1, "+CMS ERROR: 314"},
    {"BusySend", SimState::Busy, "AT+CMGS=20", 1, "+CMS ERROR: 314"},
    {"BusyAsText", SimState::Busy, "AT+CMGF=1", 2, "+CMS ERROR: SIM busy"},
    {"BusyBare", SimState::Busy, "AT+CMGF=1", 0, "ERROR"},
    {"PinFormat", SimState::PinLocked, "AT+CMGF=1", 1, "+CMS ERROR: 311"},
    {"PinRead", SimState::PinLocked, "AT+CMGR=1", 1, "+CMS ERROR: 311"},
    {"PinCentre", SimState::PinLocked, "AT+CSCA?", 1, "+CMS ERROR: 311"},
    {"PinAsText", SimState::PinLocked, "AT+CMGD=1", 2, "+CMS ERROR: SIM PIN required"},
    {"PinBare", SimState::PinLocked, "AT+CMGF=1", 0, "ERROR"},
    {"PukFormat", SimState::PukLocked, "AT+CMGF=1", 1, "+CMS ERROR: 316"},
    {"AbsentFormat", SimState::Absent, "AT+CMGF=1", 1, "+CMS ERROR: 310"},
    {"AbsentWrite", SimState::Absent, "AT+CMGW=20", 1, "+CMS ERROR: 310"},
    {"AbsentBare", SimState::Absent, "AT+CPMS?", 0, "ERROR"},
};
INSTANTIATE_TEST_SUITE_P(States, SmsRefusals, ::testing::ValuesIn(REFUSALS),
                         [](const auto& info) { return std::string(info.param.name); });

// The same commands work once SMS Ready has come.
TEST_F(ClockedModule, MessageCommandsWorkAfterSmsReady) {
  make(ModemSettings{});
  press_key(1000);
  run_ms(1500 + 3000 + 100);
  EXPECT_TRUE(module_->sms_ready());
  EXPECT_EQ(talk("AT+CMGF=1\r"), "AT+CMGF=1\r\r\nOK\r\n");
}

// Without network service a send is refused at once, before the prompt;
// one whose network goes while it is sent ends the same way.
TEST_F(ClockedModule, SendWithoutNetworkServiceGives331) {
  ModemSettings s = hwsim::up_and_registered();
  make(s);
  talk("AT+CMGF=1\r");
  module_->set_registration(0);
  run_ms(100);
  EXPECT_EQ(talk("AT+CMGS=\"+15550001111\"\r"), "AT+CMGS=\"+15550001111\"\r\r\n+CMS ERROR: 331\r\n");
  EXPECT_EQ(talk("AT+CMEE=2;+CMGF=0\r"), "AT+CMEE=2;+CMGF=0\r\r\nOK\r\n");
  EXPECT_EQ(talk("AT+CMGS=20\r"), "AT+CMGS=20\r\r\n+CMS ERROR: no network service\r\n");
  module_->set_registration(1);
  run_ms(100);
  talk("AT+CMEE=1;+CMGF=1\r");
  talk("AT+CMGS=\"+15550001111\"\r");
  talk("Hi\x1a", 10);
  module_->set_registration(0);
  EXPECT_EQ(run_ms(1000), "\r\n+CMS ERROR: 331\r\n");
  EXPECT_TRUE(module_->sent_sms().empty());
}

}  // namespace
