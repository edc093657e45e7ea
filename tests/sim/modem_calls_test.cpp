// Voice calls and supplementary services on the virtual module (3GPP TS
// 27.007, 6 and 7): a dialled call through its states, the connected line,
// a second call waiting, held and swapped, forwarding, and the settings of
// each service (tables).
#include <gtest/gtest.h>

#include <string>

#include "tests/sim/clocked_module.h"
#include "tests/sim/module_exchange.h"

namespace {

using hwsim::ClockedModule;
using moduletest::Exchange;
using moduletest::OK;
using moduletest::answer;
using moduletest::cme;

// Wraps the expected +CLCC lines in the echo before them and the closing OK. Two calls go in as
// one string with \r\n between their lines. A module without calls sends no list line at all, so
// an empty list is compared with the bare echo and OK instead.
std::string clcc(const std::string& lines) { return answer("AT+CLCC\r", lines); }

class Calls : public ClockedModule {
 protected:
  // Builds the module, so it comes before the first talk() of a test. The other settings stay
  // those of a module that is up and registered; ms counts from the dial to the moment the other
  // side answers.
  void make_with_answer_ms(uint32_t ms) {
    hwsim::ModemSettings s = hwsim::up_and_registered();
    s.timing.call_answer_ms = ms;
    make(s);
  }
};

// Dialling (2), alerting (3), then active (0) when the other side answers.
TEST_F(Calls, DialledCallGoesThroughItsStates) {
  make_with_answer_ms(5000);
  EXPECT_EQ(talk("ATD+15551234567;\r"), "ATD+15551234567;\r" + OK);
  EXPECT_EQ(talk("AT+CLCC\r"), clcc("+CLCC: 1,0,2,0,0,\"+15551234567\",145"));
  // talk() moves the clock as well as run_ms(). The two waits here add up to 4700 ms, and the rest
  // of the 5000 ms passes inside the talk() calls between them.
  run_ms(1000);
  EXPECT_EQ(talk("AT+CLCC\r"), clcc("+CLCC: 1,0,3,0,0,\"+15551234567\",145"));
  EXPECT_TRUE(module_->call_active());
  run_ms(3700);
  EXPECT_EQ(talk("AT+CLCC\r"), clcc("+CLCC: 1,0,0,0,0,\"+15551234567\",145"));
  // Tones are taken now that the call is active; while it is still being dialled the same command
  // gets +CME ERROR: 3.
  EXPECT_EQ(talk("AT+VTS=5\r"), "AT+VTS=5\r" + OK);
}

// A +CHLD while the call is set up changes nothing of its progress.
TEST_F(Calls, HoldWhileDiallingLeavesTheCallGoingOn) {
  make_with_answer_ms(2000);
  talk("ATD555;\r");
  EXPECT_EQ(talk("AT+CHLD=2\r"), "AT+CHLD=2\r" + OK);
  // The answer is due 2000 ms after the dial, so state 0 after this wait shows that +CHLD neither
  // stopped nor restarted the count. A number without a plus is listed with type 129, one with a
  // plus with 145.
  run_ms(2000);
  EXPECT_EQ(talk("AT+CLCC\r"), clcc("+CLCC: 1,0,0,0,0,\"555\",129"));
}

TEST_F(Calls, AnswerTimeZeroIsActiveAtOnce) {
  // With no delay the call is up by the next command. The tests below that need a running call
  // start this way and skip the dialling states.
  make_with_answer_ms(0);
  talk("ATD555;\r");
  EXPECT_EQ(talk("AT+CLCC\r"), clcc("+CLCC: 1,0,0,0,0,\"555\",129"));
}

// With +COLP the dial ends when the other side answers, after its number.
TEST_F(Calls, ConnectedLineComesBeforeTheOk) {
  make_with_answer_ms(3000);
  talk("AT+COLP=1\r");
  // 2900 ms stops short of the answer at 3000, so the echo alone has come back and the command is
  // still open. The next 200 ms cross that point and bring the number and the OK together.
  EXPECT_EQ(talk("ATD+15551234567;\r", 2900), "ATD+15551234567;\r");
  EXPECT_EQ(run_ms(200), "\r\n+COLP: \"+15551234567\",145\r\n" + OK);
}

TEST_F(Calls, ConnectedLineCallNotAnsweredEndsTheDial) {
  make_with_answer_ms(3000);
  talk("AT+COLP=1\r");
  // 1500 ms is half of the answer time, so the far end hangs up while the dial still waits for its
  // result. NO CARRIER then takes the place of the OK.
  talk("ATD+15551234567;\r", 1500);
  module_->hang_up_remote();
  EXPECT_EQ(run_ms(10), "\r\nNO CARRIER\r\n");
  EXPECT_EQ(talk("AT\r"), "AT\r" + OK) << "the line takes commands again";
}

// A second call while one is up waits (+CCWA); +CHLD=2 swaps, 1 ends the
// active call and takes the other, the caller hanging up ends the last.
TEST_F(Calls, WaitingCallHeldAndSwapped) {
  make_with_answer_ms(0);
  talk("AT+CCWA=1\r");
  talk("ATD+15551234567;\r");
  // As a call is already active, the new one is reported by +CCWA and not by RING. The 1 at the
  // end of the report is the voice class.
  module_->ring("+15559876543");
  EXPECT_EQ(run_ms(10), "\r\n+CCWA: \"+15559876543\",145,1\r\n");
  // The first fields of a line are index, direction (0 dialled, 1 coming in) and state: here call
  // 1 is active (0) and call 2 waiting (5).
  EXPECT_EQ(talk("AT+CLCC\r"),
            clcc("+CLCC: 1,0,0,0,0,\"+15551234567\",145\r\n+CLCC: 2,1,5,0,0,\"+15559876543\",145"));
  // The states go from 0 and 5 to 1 and 0: call 1 is held and the waiting call is answered in one
  // step. The second +CHLD=2 finds one active and one held call and exchanges them, giving 0 and
  // 1.
  EXPECT_EQ(talk("AT+CHLD=2\r"), "AT+CHLD=2\r" + OK);
  EXPECT_EQ(talk("AT+CLCC\r"),
            clcc("+CLCC: 1,0,1,0,0,\"+15551234567\",145\r\n+CLCC: 2,1,0,0,0,\"+15559876543\",145"));
  talk("AT+CHLD=2\r");
  EXPECT_EQ(talk("AT+CLCC\r"),
            clcc("+CLCC: 1,0,0,0,0,\"+15551234567\",145\r\n+CLCC: 2,1,1,0,0,\"+15559876543\",145"));
  EXPECT_EQ(talk("AT+CHLD=1\r"), "AT+CHLD=1\r" + OK);
  // The call that is left keeps index 2; indexes do not move up when an earlier call ends.
  EXPECT_EQ(talk("AT+CLCC\r"), clcc("+CLCC: 2,1,0,0,0,\"+15559876543\",145"));
  module_->hang_up_remote();
  EXPECT_EQ(run_ms(10), "\r\nNO CARRIER\r\n");
  EXPECT_EQ(talk("AT+CLCC\r"), "AT+CLCC\r" + OK);
}

TEST_F(Calls, WaitingCallRefusedOrRingingOnceAlone) {
  make_with_answer_ms(0);
  talk("ATD123;\r");
  module_->ring("+15559876543");
  EXPECT_EQ(run_ms(10), "") << "no +CCWA unless asked";
  // 0 refuses the waiting call and leaves the active one alone, so call 1 is still listed in state
  // 0.
  EXPECT_EQ(talk("AT+CHLD=0\r"), "AT+CHLD=0\r" + OK);
  EXPECT_EQ(talk("AT+CLCC\r"), clcc("+CLCC: 1,0,0,0,0,\"123\",129"));
  module_->ring("+15559876543");
  module_->hang_up_remote();  // the first caller goes: the waiting call rings
  // Once no other call is up, the waiting call turns into an ordinary incoming one: NO CARRIER for
  // the first call, then RING, after which ATA can answer it. It is still listed as call 2.
  EXPECT_EQ(run_ms(50), "\r\nNO CARRIER\r\n\r\nRING\r\n");
  EXPECT_EQ(talk("ATA\r"), "ATA\r" + OK);
  EXPECT_EQ(talk("AT+CLCC\r"), clcc("+CLCC: 2,1,0,0,0,\"+15559876543\",145"));
}

TEST_F(Calls, NoWaitingWhenTheServiceIsOff) {
  make_with_answer_ms(0);
  // The first 1 asks for +CCWA reports and the 0 switches the service itself off. The silence
  // after ring() therefore comes from the service, not from reports being off.
  EXPECT_EQ(talk("AT+CCWA=1,0\r"), "AT+CCWA=1,0\r" + OK);
  EXPECT_EQ(talk("AT+CCWA=1,2\r"), answer("AT+CCWA=1,2\r", "+CCWA: 0,1"));
  talk("ATD123;\r");
  module_->ring("+15559876543");
  EXPECT_EQ(run_ms(10), "");
  // The second caller does not appear in the list either, so no call is waiting unseen.
  EXPECT_EQ(talk("AT+CLCC\r"), clcc("+CLCC: 1,0,0,0,0,\"123\",129"));
}

// Unconditional forwarding: the network sends calls on, none rings.
TEST_F(Calls, ForwardingRegisteredQueriedAndErased) {
  make_with_answer_ms(0);
  // The first number is the reason (0 unconditional), the second the mode (2 query). Status 0 with
  // class 7, the sum of voice 1, data 2 and fax 4, means off for the three of them.
  EXPECT_EQ(talk("AT+CCFC=0,2\r"), answer("AT+CCFC=0,2\r", "+CCFC: 0,7"));
  EXPECT_EQ(talk("AT+CCFC=0,3\r"), "AT+CCFC=0,3\r\r\nERROR\r\n") << "registration needs a number";
  EXPECT_EQ(talk("AT+CCFC=0,1\r"), cme("AT+CCFC=0,1\r", 3)) << "nothing registered to enable";
  // Mode 3 registers the number and switches forwarding on at once: the query shows status 1
  // without a separate enable.
  EXPECT_EQ(talk("AT+CCFC=0,3,\"+15550002222\",145\r"), "AT+CCFC=0,3,\"+15550002222\",145\r" + OK);
  EXPECT_EQ(talk("AT+CCFC=0,2\r"), answer("AT+CCFC=0,2\r", "+CCFC: 1,1,\"+15550002222\",145"));
  module_->ring("+15559876543");
  EXPECT_EQ(run_ms(100), "");
  talk("AT+CCFC=0,0\r");
  EXPECT_EQ(talk("AT+CCFC=0,2\r"), answer("AT+CCFC=0,2\r", "+CCFC: 0,7"));
  // Mode 0 above switched forwarding off but kept the number, so mode 1 now works where it failed
  // before the registration.
  EXPECT_EQ(talk("AT+CCFC=0,1\r"), "AT+CCFC=0,1\r" + OK) << "still registered";
  // Reason 4 stands for all forwardings and mode 4 erases, so this clears reason 0 too.
  EXPECT_EQ(talk("AT+CCFC=4,4\r"), "AT+CCFC=4,4\r" + OK);
  EXPECT_EQ(talk("AT+CCFC=0,2\r"), answer("AT+CCFC=0,2\r", "+CCFC: 0,7"));
  // Reason 5 sets the conditional forwardings together; the number and the 25 seconds are read
  // back under reason 2, no reply. Reason 4 can be erased but not queried.
  EXPECT_EQ(talk("AT+CCFC=5,3,\"+15550003333\",145,1,,,25\r"), "AT+CCFC=5,3,\"+15550003333\",145,1,,,25\r" + OK);
  EXPECT_EQ(talk("AT+CCFC=2,2\r"), answer("AT+CCFC=2,2\r", "+CCFC: 1,1,\"+15550003333\",145,,,25"));
  EXPECT_EQ(talk("AT+CCFC=4,2\r"), cme("AT+CCFC=4,2\r", 3));
}

// +CSSN=1: a call dialled while forwarding is on says so before its OK.
TEST_F(Calls, ForwardingActiveIsNotedOnADial) {
  make_with_answer_ms(0);
  // Forwarding when busy is a conditional one, which a dial reports as +CSSI: 1. Once
  // unconditional forwarding is registered as well, further down, the dial reports 0 alone.
  talk("AT+CSSN=1,0;+CCFC=1,3,\"+15550002222\"\r");
  EXPECT_EQ(talk("ATD555;\r"), "ATD555;\r\r\n+CSSI: 1\r\n" + OK);
  talk("ATH;+CCFC=0,3,\"+15550002222\"\r");
  EXPECT_EQ(talk("ATD555;\r"), "ATD555;\r\r\n+CSSI: 0\r\n" + OK);
  // Both forwardings stay on; the note goes away because +CSSN=0,0 turned it off.
  talk("ATH;+CSSN=0,0\r");
  EXPECT_EQ(talk("ATD555;\r"), "ATD555;\r" + OK);
}


class ServiceCommands : public ClockedModule, public ::testing::WithParamInterface<Exchange> {};

TEST_P(ServiceCommands, AnswerAsTheStandardSays) {
  make(hwsim::up_and_registered());
  // The whole output has to match, echoes included. An input may hold several command lines, and
  // the rows with ATD1; first make a call so that +CHLD has one to work on.
  EXPECT_EQ(talk(GetParam().input, 2000), GetParam().expected);
}

// Plain ERROR is expected for values out of range, a code for a valid request that cannot be met:
// +CHLD=12 asks to end call 2, which does not exist, and gets 22.
const Exchange EXCHANGES[] = {
    {"HoldTest", "AT+CHLD=?\r", answer("AT+CHLD=?\r", "+CHLD: (0,1,1x,2,2x)")},
    {"HoldWithoutCalls", "AT+CHLD=2\r", cme("AT+CHLD=2\r", 3)},
    {"NoMultiparty", "ATD1;\rAT+CHLD=3\r", "ATD1;\r" + OK + cme("AT+CHLD=3\r", 3)},
    {"HoldOfNoSuchCall", "ATD1;\rAT+CHLD=12\r", "ATD1;\r" + OK + cme("AT+CHLD=12\r", 22)},
    {"ConnectedLineRead", "AT+COLP?\rAT+COLP=1\rAT+COLP?\r",
     answer("AT+COLP?\r", "+COLP: 0,1") + "AT+COLP=1\r" + OK + answer("AT+COLP?\r", "+COLP: 1,1")},
    {"RestrictionReadAndSet", "AT+CLIR=1\rAT+CLIR?\rAT+CLIR=?\r",
     "AT+CLIR=1\r" + OK + answer("AT+CLIR?\r", "+CLIR: 1,4") + answer("AT+CLIR=?\r", "+CLIR: (0-2)")},
    {"RestrictionOutOfRange", "AT+CLIR=3\r", "AT+CLIR=3\r\r\nERROR\r\n"},
    {"WaitingQuery", "AT+CCWA=1,2\rAT+CCWA?\r",
     answer("AT+CCWA=1,2\r", "+CCWA: 1,1") + answer("AT+CCWA?\r", "+CCWA: 1")},
    {"ForwardingTest", "AT+CCFC=?\r", answer("AT+CCFC=?\r", "+CCFC: (0-5)")},
    {"ForwardingToABadNumber", "AT+CCFC=1,3,\"12;ATH\"\r", cme("AT+CCFC=1,3,\"12;ATH\"\r", 27)},
    {"NotificationsReadAndSet", "AT+CSSN=1,1\rAT+CSSN?\rAT+CSSN=?\r",
     "AT+CSSN=1,1\r" + OK + answer("AT+CSSN?\r", "+CSSN: 1,1") + answer("AT+CSSN=?\r", "+CSSN: (0,1),(0,1)")},
    {"VolumeReadAndSet", "AT+CLVL?\rAT+CLVL=90\rAT+CLVL?\rAT+CLVL=101\rAT+CLVL=?\r",
     answer("AT+CLVL?\r", "+CLVL: 60") + "AT+CLVL=90\r" + OK + answer("AT+CLVL?\r", "+CLVL: 90") +
         "AT+CLVL=101\r\r\nERROR\r\n" + answer("AT+CLVL=?\r", "+CLVL: (0-100)")},
    {"MuteReadAndSet", "AT+CMUT=1\rAT+CMUT?\rAT+CMUT=2\r",
     "AT+CMUT=1\r" + OK + answer("AT+CMUT?\r", "+CMUT: 1") + "AT+CMUT=2\r\r\nERROR\r\n"},
    {"BroadcastDefault", "AT+CSCB?\r", answer("AT+CSCB?\r", "+CSCB: 0,\"\",\"\"")},
    {"BroadcastChannels", "AT+CSCB=0,\"0,1,5,320-478,922\",\"0-3,5\"\rAT+CSCB?\r",
     "AT+CSCB=0,\"0,1,5,320-478,922\",\"0-3,5\"\r" + OK +
         answer("AT+CSCB?\r", "+CSCB: 0,\"0,1,5,320-478,922\",\"0-3,5\"")},
    {"BroadcastBadRange", "AT+CSCB=0,\"5-1\"\rAT+CSCB=0,\"70000\"\r",
     "AT+CSCB=0,\"5-1\"\r\r\nERROR\r\nAT+CSCB=0,\"70000\"\r\r\nERROR\r\n"},
};
// The row's name becomes part of the test's name, so names have to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Services, ServiceCommands, ::testing::ValuesIn(EXCHANGES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
