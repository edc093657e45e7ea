// +CSIM, the commands a host sends the SIM itself: VERIFY and UNBLOCK PIN
// and their retry-count forms, with the status words of ETSI TS 102.221
// (class 00) and 3GPP TS 51.011 (class A0), on the same PIN and counters
// that +CPIN and +CPINR see.
#include <gtest/gtest.h>

#include <string>

#include "tests/sim/clocked_module.h"
#include "tests/sim/module_exchange.h"

namespace {

using hwsim::ClockedModule;
using moduletest::OK;
using moduletest::answer;
using moduletest::cme;

// A PIN's field: its digits in ASCII hex, padded with FF to 8 octets.
std::string field(const std::string& digits) {
  std::string hex;
  for (char d : digits) hex += "3" + std::string(1, d);
  while (hex.size() < 16) hex += "FF";
  return hex;
}

std::string csim(const std::string& apdu) {
  return "AT+CSIM=" + std::to_string(apdu.size()) + ",\"" + apdu + "\"\r";
}
std::string csim_answer(const std::string& apdu, const std::string& response) {
  return answer(csim(apdu), "+CSIM: " + std::to_string(response.size()) + ",\"" + response + "\"");
}

struct Apdu {
  const char* name;
  const char* pin;   // the SIM's (empty: no PIN check)
  std::string apdu;
  const char* response;
};
void PrintTo(const Apdu& a, std::ostream* os) { *os << a.name; }

class CsimCommands : public ClockedModule, public ::testing::WithParamInterface<Apdu> {};

TEST_P(CsimCommands, AnswerWithTheStatusWords) {
  hwsim::ModemSettings s = hwsim::up_and_registered();
  s.pin = GetParam().pin;
  make(s);
  EXPECT_EQ(talk(csim(GetParam().apdu)), csim_answer(GetParam().apdu, GetParam().response));
}

const Apdu APDUS[] = {
    // The UICC's class: 63 CX with X tries left while the PIN is needed.
    {"RetriesWhileLocked", "2468", "0020000100", "63C3"},
    {"RetriesWithoutLc", "2468", "00200001", "63C3"},
    {"NoPinNeeded", "", "0020000100", "9000"},
    {"RightPin", "2468", "0020000108" + field("2468"), "9000"},
    {"WrongPin", "2468", "0020000108" + field("1111"), "63C2"},
    {"DisabledPinIsNotVerified", "", "0020000108" + field("0000"), "6985"},
    {"PinOfTheWrongLength", "2468", "0020000104" "32343638", "6700"},
    {"UnblockRetries", "2468", "002C000100", "63CA"},
    {"UnblockWhileNotBlocked", "2468", "002C000110" + field("12345678") + field("1357"), "9000"},
    {"UnblockWithAWrongPuk", "2468", "002C000110" + field("11111111") + field("1357"), "63C9"},
    {"UnblockOfTheWrongLength", "2468", "002C000108" + field("12345678"), "6700"},
    {"Pin2Retries", "", "0020008100", "63C3"},
    {"Puk2Retries", "", "002C008100", "63CA"},
    {"OtherKeyReference", "", "0020000200", "6B00"},
    {"OtherInstruction", "", "00A4000402" "6F07", "6D00"},
    {"OtherClass", "", "8020000100", "6E00"},
    {"LcAndDataDisagree", "2468", "0020000108" "3234", "6700"},
    // The GSM SIM's class: 98 04 for a wrong CHV, no retry form.
    {"GsmRightChv", "2468", "A020000108" + field("2468"), "9000"},
    {"GsmWrongChv", "2468", "A020000108" + field("1111"), "9804"},
    {"GsmNoRetryForm", "2468", "A020000100", "6708"},
    {"GsmChvDisabled", "", "A020000108" + field("0000"), "9808"},
};
INSTANTIATE_TEST_SUITE_P(Csim, CsimCommands, ::testing::ValuesIn(APDUS),
                         [](const auto& info) { return std::string(info.param.name); });

class Csim : public ClockedModule {
 protected:
  void make_locked() {
    hwsim::ModemSettings s = hwsim::up_and_registered();
    s.pin = "2468";
    s.puk = "87654321";
    make(s);
  }
};

TEST_F(Csim, CommandLineErrors) {
  make_locked();
  EXPECT_EQ(talk("AT+CSIM=?\r"), "AT+CSIM=?\r" + OK);
  EXPECT_EQ(talk("AT+CSIM=9,\"0020000100\"\r"), cme("AT+CSIM=9,\"0020000100\"\r", 50)) << "length";
  EXPECT_EQ(talk("AT+CSIM=3,\"002\"\r"), cme("AT+CSIM=3,\"002\"\r", 50)) << "odd hex";
  EXPECT_EQ(talk("AT+CSIM=4,\"00GG\"\r"), cme("AT+CSIM=4,\"00GG\"\r", 50));
  EXPECT_EQ(talk("AT+CSIM\r"), "AT+CSIM\r\r\nERROR\r\n");
  EXPECT_EQ(talk("AT+CSIM=10\r"), "AT+CSIM=10\r\r\nERROR\r\n");
}

TEST_F(Csim, NoSim) {
  hwsim::ModemSettings s = hwsim::up_and_registered();
  s.sim_present = false;
  make(s);
  EXPECT_EQ(talk(csim("0020000100")), cme(csim("0020000100"), 10));
}

// A wrong PIN through +CSIM costs the try +CPINR counts; three block the
// SIM for +CPIN too; UNBLOCK with the PUK opens it, and the module comes
// up as after +CPIN.
TEST_F(Csim, SharesThePinAndItsCountersWithCpin) {
  make_locked();
  EXPECT_EQ(talk(csim("0020000108" + field("1111"))), csim_answer("0020000108" + field("1111"), "63C2"));
  EXPECT_EQ(talk("AT+CPINR=\"SIM PIN\"\r"), answer("AT+CPINR=\"SIM PIN\"\r", "+CPINR: SIM PIN,2,3"));
  EXPECT_EQ(talk("AT+CPIN=\"1111\"\r"), cme("AT+CPIN=\"1111\"\r", 16));
  EXPECT_EQ(talk(csim("0020000100")), csim_answer("0020000100", "63C1"));
  EXPECT_EQ(talk(csim("0020000108" + field("2222"))), csim_answer("0020000108" + field("2222"), "6983"));
  EXPECT_EQ(talk("AT+CPIN?\r"), answer("AT+CPIN?\r", "+CPIN: SIM PUK"));
  EXPECT_EQ(talk(csim("0020000100")), csim_answer("0020000100", "6983")) << "blocked";
  std::string wrong_puk = "002C000110" + field("11111111") + field("1357");
  EXPECT_EQ(talk(csim(wrong_puk)), csim_answer(wrong_puk, "63C9"));
  EXPECT_EQ(talk("AT+CPINR=\"SIM PUK\"\r"), answer("AT+CPINR=\"SIM PUK\"\r", "+CPINR: SIM PUK,9,10"));
  std::string unblock = "002C000110" + field("87654321") + field("1357");
  EXPECT_EQ(talk(csim(unblock)), csim_answer(unblock, "9000"));
  EXPECT_EQ(run_ms(4000), "\r\n+CPIN: READY\r\n\r\nSMS Ready\r\n");
  EXPECT_EQ(talk("AT+CPIN?\r"), answer("AT+CPIN?\r", "+CPIN: READY"));
  EXPECT_EQ(talk(csim("0020000100")), csim_answer("0020000100", "9000")) << "verified";
  EXPECT_EQ(talk(csim("0020000108" + field("1357"))), csim_answer("0020000108" + field("1357"), "9000"))
      << "the new PIN";
  EXPECT_EQ(talk(csim("0020000108" + field("2468"))), csim_answer("0020000108" + field("2468"), "63C2"))
      << "an open SIM still checks, and counts";
  EXPECT_EQ(talk("AT+CPINR=\"SIM PIN\"\r"), answer("AT+CPINR=\"SIM PIN\"\r", "+CPINR: SIM PIN,2,3"));
}

// UNBLOCK with the PUK opens a SIM that only waits for its PIN too, and the
// new PIN is the one from then on.
TEST_F(Csim, UnblockBeforeThePinOpensTheSim) {
  make_locked();
  std::string unblock = "002C000110" + field("87654321") + field("1357");
  EXPECT_EQ(talk(csim(unblock)), csim_answer(unblock, "9000"));
  EXPECT_EQ(run_ms(4000), "\r\n+CPIN: READY\r\n\r\nSMS Ready\r\n");
  EXPECT_EQ(talk("AT+CLCK=\"SC\",0,\"2468\"\r"), cme("AT+CLCK=\"SC\",0,\"2468\"\r", 16)) << "the old PIN";
  EXPECT_EQ(talk("AT+CLCK=\"SC\",0,\"1357\"\r"), "AT+CLCK=\"SC\",0,\"1357\"\r" + OK);
}

// VERIFY with the right PIN opens a locked SIM as +CPIN does.
TEST_F(Csim, VerifyOpensTheSim) {
  make_locked();
  EXPECT_EQ(talk("AT+CMGF=1\r"), "AT+CMGF=1\r\r\n+CMS ERROR: 311\r\n");
  std::string verify = "0020000108" + field("2468");
  EXPECT_EQ(talk(csim(verify)), csim_answer(verify, "9000"));
  EXPECT_EQ(run_ms(4000), "\r\n+CPIN: READY\r\n\r\nSMS Ready\r\n");
  EXPECT_EQ(talk("AT+CMGF=1\r"), "AT+CMGF=1\r" + OK);
  EXPECT_EQ(talk("AT+CREG?\r"), answer("AT+CREG?\r", "+CREG: 0,1")) << "and registers";
}

}  // namespace
