// Packet data on the virtual module as 3GPP TS 27.007, 10.1 gives it: the
// answers of each command (tables), then contexts brought up and down, the
// attach following the network, and the +CGEV reports as +CGEREP routes them.
#include <gtest/gtest.h>

#include <string>

#include "sim/modem/packet/pdp_contexts.h"
#include "tests/sim/clocked_module.h"
#include "tests/sim/module_exchange.h"

namespace {

using hwsim::ClockedModule;
using moduletest::Exchange;
using moduletest::OK;
using moduletest::answer;
using moduletest::cme;



// Talks to the virtual module as a host would and compares whole transcripts, echoes and reports
// included, with literal text. A table of exchanges runs through one parameterised test; the tests
// after it follow state over simulated time: activation, detach, lost registration, held reports,
// a power cycle. talk() sends bytes and returns what comes back, run_ms() lets time pass without
// input, and module_ is reached directly for what does not come from the host, such as the network
// going away. Each test that uses a module calls make() before it talks.
class PacketCommands : public ClockedModule, public ::testing::WithParamInterface<Exchange> {};

TEST_P(PacketCommands, AnswerAsTheStandardSays) {
  make(hwsim::up_and_registered());
  // The match is exact, so a stray report or a missing OK between two commands of one input fails
  // the case too.
  EXPECT_EQ(talk(GetParam().input, 2000), GetParam().expected);
}

// Cases that need earlier state build it in their own input, and the expected text joins the
// transcripts of those commands in turn. Refusals come in three kinds: 4 for a well-formed choice
// the module does not carry (IPV6, class CG), 50 for a cid, address or APN it cannot take, and
// plain ERROR for an unquoted type or a number such as a QoS mean of 19, which falls between 18
// and 31. Contexts read back by cid: 3, 2, 1 entered gives 1, 2, 3, and a type entered as ip comes
// back as IP.
const Exchange EXCHANGES[] = {
    // +CGDCONT
    {"DefaultContext", "AT+CGDCONT?\r", answer("AT+CGDCONT?\r", "+CGDCONT: 1,\"IP\",\"\",\"\",0,0")},
    // Only the type the module carries (its PPP has no IPv6CP).
    {"TestListsTheTypeCarried", "AT+CGDCONT=?\r", answer("AT+CGDCONT=?\r", "+CGDCONT: (1-16),\"IP\",,,(0,1),(0,1)")},
    {"SeveralContextsInCidOrder",
     "AT+CGDCONT=3,\"IP\",\"three.example\"\rAT+CGDCONT=2,\"ip\",\"two\",,1,1\r"
     "AT+CGDCONT=1,\"IP\",\"internet\",\"10.1.2.3\"\rAT+CGDCONT?\r",
     "AT+CGDCONT=3,\"IP\",\"three.example\"\r" + OK + "AT+CGDCONT=2,\"ip\",\"two\",,1,1\r" + OK +
         "AT+CGDCONT=1,\"IP\",\"internet\",\"10.1.2.3\"\r" + OK +
         answer("AT+CGDCONT?\r",
                "+CGDCONT: 1,\"IP\",\"internet\",\"10.1.2.3\",0,0\r\n"
                "+CGDCONT: 2,\"IP\",\"two\",\"\",1,1\r\n+CGDCONT: 3,\"IP\",\"three.example\",\"\",0,0")},
    {"TypesNotCarried", "AT+CGDCONT=2,\"IPV6\",\"a\"\rAT+CGDCONT=2,\"IPV4V6\",\"a\"\rAT+CGDCONT?\r",
     cme("AT+CGDCONT=2,\"IPV6\",\"a\"\r", 4) + cme("AT+CGDCONT=2,\"IPV4V6\",\"a\"\r", 4) +
         answer("AT+CGDCONT?\r", "+CGDCONT: 1,\"IP\",\"\",\"\",0,0")},
    {"CidAloneUndefines", "AT+CGDCONT=1\rAT+CGDCONT?\rAT+CGACT?\r",
     "AT+CGDCONT=1\r" + OK + "AT+CGDCONT?\r" + OK + "AT+CGACT?\r" + OK},
    {"CidOutOfRange", "AT+CGDCONT=17,\"IP\"\rAT+CGDCONT=0,\"IP\"\r",
     cme("AT+CGDCONT=17,\"IP\"\r", 50) + cme("AT+CGDCONT=0,\"IP\"\r", 50)},
    {"TypeNotSupported", "AT+CGDCONT=1,\"PPP\"\r", cme("AT+CGDCONT=1,\"PPP\"\r", 4)},
    {"TypeUnquoted", "AT+CGDCONT=1,IP\r", "AT+CGDCONT=1,IP\r\r\nERROR\r\n"},
    {"StaticAddressMustBeIpv4", "AT+CGDCONT=1,\"IP\",\"a\",\"10.0.0.256\"\rAT+CGDCONT=1,\"IP\",\"a\",\"2001:db8::1\"\r",
     cme("AT+CGDCONT=1,\"IP\",\"a\",\"10.0.0.256\"\r", 50) +
         cme("AT+CGDCONT=1,\"IP\",\"a\",\"2001:db8::1\"\r", 50)},
    {"ApnWithBlankRefused", "AT+CGDCONT=1,\"IP\",\"a b\"\r", cme("AT+CGDCONT=1,\"IP\",\"a b\"\r", 50)},
    {"CompressionOutOfRange", "AT+CGDCONT=1,\"IP\",\"a\",,2\r", "AT+CGDCONT=1,\"IP\",\"a\",,2\r\r\nERROR\r\n"},
    // +CGACT, +CGPADDR before any activation
    {"ActivationTest", "AT+CGACT=?\r", answer("AT+CGACT=?\r", "+CGACT: (0,1)")},
    {"ActivationOfEachContext", "AT+CGDCONT=2,\"IP\"\rAT+CGACT?\r",
     "AT+CGDCONT=2,\"IP\"\r" + OK + answer("AT+CGACT?\r", "+CGACT: 1,0\r\n+CGACT: 2,0")},
    {"ActivationOfUndefinedCid", "AT+CGACT=1,5\r", cme("AT+CGACT=1,5\r", 50)},
    {"ActivationStateOutOfRange", "AT+CGACT=2,1\r", "AT+CGACT=2,1\r\r\nERROR\r\n"},
    {"NoAddressWhileInactive", "AT+CGPADDR=1\r", answer("AT+CGPADDR=1\r", "+CGPADDR: 1")},
    {"StaticAddressShown", "AT+CGDCONT=2,\"IP\",\"x\",\"192.168.7.9\"\rAT+CGPADDR\r",
     "AT+CGDCONT=2,\"IP\",\"x\",\"192.168.7.9\"\r" + OK +
         answer("AT+CGPADDR\r", "+CGPADDR: 1\r\n+CGPADDR: 2,\"192.168.7.9\"")},
    {"AddressTestListsDefinedCids", "AT+CGDCONT=4,\"IP\"\rAT+CGPADDR=?\r",
     "AT+CGDCONT=4,\"IP\"\r" + OK + answer("AT+CGPADDR=?\r", "+CGPADDR: (1,4)")},
    // +CGATT
    {"Attached", "AT+CGATT?\r", answer("AT+CGATT?\r", "+CGATT: 1")},
    {"AttachTest", "AT+CGATT=?\r", answer("AT+CGATT=?\r", "+CGATT: (0,1)")},
    {"AttachValueOutOfRange", "AT+CGATT=2\r", "AT+CGATT=2\r\r\nERROR\r\n"},
    // +CGQREQ, +CGQMIN
    {"RequestedQosTest", "AT+CGQREQ=?\r",
     answer("AT+CGQREQ=?\r",
            "+CGQREQ: \"IP\",(0-3),(0-4),(0-5),(0-9),(0-18,31)")},
    {"RequestedQosSetAndRead", "AT+CGQREQ=1,2,3,4,9,31\rAT+CGQREQ?\rAT+CGQMIN?\r",
     "AT+CGQREQ=1,2,3,4,9,31\r" + OK + answer("AT+CGQREQ?\r", "+CGQREQ: 1,2,3,4,9,31") +
         answer("AT+CGQMIN?\r", "+CGQMIN: 1,0,0,0,0,0")},
    {"QosCidAloneIsSubscribed", "AT+CGQMIN=1,1,1,1,1,1\rAT+CGQMIN=1\rAT+CGQMIN?\r",
     "AT+CGQMIN=1,1,1,1,1,1\r" + OK + "AT+CGQMIN=1\r" + OK + answer("AT+CGQMIN?\r", "+CGQMIN: 1,0,0,0,0,0")},
    {"QosMeanBetweenRanges", "AT+CGQREQ=1,0,0,0,0,19\r", "AT+CGQREQ=1,0,0,0,0,19\r\r\nERROR\r\n"},
    {"QosOfUndefinedCid", "AT+CGQREQ=9,1\r", cme("AT+CGQREQ=9,1\r", 50)},
    // +CGAUTH: the password is never shown
    {"AuthenticationSetAndRead", "AT+CGAUTH=1,1,\"user\",\"secret\"\rAT+CGAUTH?\r",
     "AT+CGAUTH=1,1,\"user\",\"secret\"\r" + OK + answer("AT+CGAUTH?\r", "+CGAUTH: 1,1,\"user\"")},
    {"AuthenticationNoneClears", "AT+CGAUTH=1,2,\"u\",\"p\"\rAT+CGAUTH=1,0\rAT+CGAUTH?\r",
     "AT+CGAUTH=1,2,\"u\",\"p\"\r" + OK + "AT+CGAUTH=1,0\r" + OK + answer("AT+CGAUTH?\r", "+CGAUTH: 1,0,\"\"")},
    {"AuthenticationTest", "AT+CGAUTH=?\r", answer("AT+CGAUTH=?\r", "+CGAUTH: (1-16),(0-2),(0-64),(0-64)")},
    {"AuthenticationProtocolOutOfRange", "AT+CGAUTH=1,3\r", "AT+CGAUTH=1,3\r\r\nERROR\r\n"},
    // +CGEREP, +CGPIAF, +CGCLASS
    {"EventReportingRead", "AT+CGEREP?\r", answer("AT+CGEREP?\r", "+CGEREP: 0,0")},
    {"EventReportingTest", "AT+CGEREP=?\r", answer("AT+CGEREP=?\r", "+CGEREP: (0-2),(0,1)")},
    {"EventReportingSet", "AT+CGEREP=2,1\rAT+CGEREP?\r", "AT+CGEREP=2,1\r" + OK + answer("AT+CGEREP?\r", "+CGEREP: 2,1")},
    {"EventReportingOutOfRange", "AT+CGEREP=3\r", "AT+CGEREP=3\r\r\nERROR\r\n"},
    {"AddressFormatTest", "AT+CGPIAF=?\r", answer("AT+CGPIAF=?\r", "+CGPIAF: (0,1),(0),(0),(0)")},
    {"AddressFormatOtherChoices", "AT+CGPIAF=1,1\r", cme("AT+CGPIAF=1,1\r", 4)},
    {"ClassB", "AT+CGCLASS?\rAT+CGCLASS=\"CG\"\r",
     answer("AT+CGCLASS?\r", "+CGCLASS: \"B\"") + cme("AT+CGCLASS=\"CG\"\r", 4)},
};
// The case name becomes part of the test's name, so gtest needs it unique within the table and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Packet, PacketCommands, ::testing::ValuesIn(EXCHANGES),
                         [](const auto& info) { return std::string(info.param.name); });

// Sets up nothing itself: the tests start from different settings, and some make more than one
// module.
class PacketData : public ClockedModule {};

// Two contexts up at once with their addresses, one taken down again; the
// module's reports come before the OK of the command.
TEST_F(PacketData, ContextsComeUpWithAddressesAndGoDown) {
  make(hwsim::up_and_registered());
  // Reporting starts at 0,0, which holds the reports back; without this the +CGEV lines expected
  // below would not appear.
  talk("AT+CGEREP=2\r");
  talk("AT+CGDCONT=2,\"IP\",\"second\"\r");
  std::string echo = "AT+CGACT=1,1,2\r";
  EXPECT_EQ(talk(echo, 100), echo);  // the network has not answered yet
  // One command for two cids gives a report for each but a single OK, after the second.
  EXPECT_EQ(run_ms(1000), "\r\n+CGEV: ME PDN ACT 1\r\n\r\n+CGEV: ME PDN ACT 2\r\n" + OK);
  EXPECT_EQ(talk("AT+CGACT?\r"), answer("AT+CGACT?\r", "+CGACT: 1,1\r\n+CGACT: 2,1"));
  // Neither context asked for an address, so each gets one from the network, consecutive here: .10
  // for cid 1, .11 for cid 2.
  EXPECT_EQ(talk("AT+CGPADDR\r"),
            answer("AT+CGPADDR\r", "+CGPADDR: 1,\"10.64.0.10\"\r\n+CGPADDR: 2,\"10.64.0.11\""));
  EXPECT_EQ(talk("AT+CGDCONT=2,\"IP\"\r"), cme("AT+CGDCONT=2,\"IP\"\r", 3));  // not while active
  // The refused redefinition left context 2 up, so there is still something to take down and
  // report.
  EXPECT_EQ(talk("AT+CGACT=0,2\r", 1000), "AT+CGACT=0,2\r\r\n+CGEV: ME PDN DEACT 2\r\n" + OK);
  // The result is keyed by cid, not by position: contexts[2] is valid with a size of 2. The size
  // stays 2 because a deactivated context remains defined.
  auto contexts = module_->pdp_contexts();
  ASSERT_EQ(contexts.size(), 2u);
  EXPECT_TRUE(contexts[1].active);
  EXPECT_EQ(hwsim::ipv4_text(contexts[1].ipv4), "10.64.0.10");
  EXPECT_FALSE(contexts[2].active);
}

TEST_F(PacketData, StaticAddressIsTheActiveOne) {
  make(hwsim::up_and_registered());
  talk("AT+CGDCONT=1,\"IP\",\"fixed\",\"100.64.1.2\"\r");
  // The 1000 ms cover the network's answer; the address is then the one defined, not one from
  // 10.64.0.x.
  talk("AT+CGACT=1,1\r", 1000);
  EXPECT_EQ(talk("AT+CGPADDR=1\r"), answer("AT+CGPADDR=1\r", "+CGPADDR: 1,\"100.64.1.2\""));
}

// The network goes: a detach takes the contexts down, reported once; it
// comes back: the module attaches again, the contexts stay down.
TEST_F(PacketData, AttachFollowsRegistration) {
  make(hwsim::up_and_registered());
  talk("AT+CGEREP=1;+CGREG=1\r");
  // Without a cid the command means the defined contexts, here just the default one. Waiting 1000
  // ms also reads its activation report now, so that it cannot turn up in the exact text expected
  // after the network goes.
  talk("AT+CGACT=1\r", 1000);
  module_->set_registration(0);
  // Reports leave with a 20 ms silence between them, so 50 ms are enough for both. No separate
  // deactivation of context 1 is reported beside the detach.
  EXPECT_EQ(run_ms(50), "\r\n+CGEV: NW DETACH\r\n\r\n+CGREG: 0\r\n");
  EXPECT_EQ(talk("AT+CGATT?;+CGACT?\r"),
            "AT+CGATT?;+CGACT?\r\r\n+CGATT: 0\r\n\r\n+CGACT: 1,0\r\n" + OK);
  // With no network there is nothing to attach to, so the activation is refused at once with 30
  // (no network service) instead of waiting.
  EXPECT_EQ(talk("AT+CGACT=1,1\r"), cme("AT+CGACT=1,1\r", 30));
  module_->set_registration(1);
  // The module attaches by itself, and +CGREG is the one report of it; no +CGEV line comes with
  // it.
  EXPECT_EQ(run_ms(10), "\r\n+CGREG: 1\r\n");
  EXPECT_EQ(talk("AT+CGATT?;+CGACT?\r"),
            "AT+CGATT?;+CGACT?\r\r\n+CGATT: 1\r\n\r\n+CGACT: 1,0\r\n" + OK);
}

// The host detaches: ME DETACH and +CGREG: 0 though the network is there;
// an activation attaches again.
TEST_F(PacketData, DetachByTheHostAndActivationAttaches) {
  make(hwsim::up_and_registered());
  talk("AT+CGEREP=2;+CGREG=2\r");
  talk("AT+CGACT=1,1\r", 1000);
  // The active context goes down with the attach and gets no report of its own. Although +CGREG=2
  // asks for the location, a report of state 0 carries none.
  EXPECT_EQ(talk("AT+CGATT=0\r"), "AT+CGATT=0\r\r\n+CGEV: ME DETACH\r\n\r\n+CGREG: 0\r\n" + OK);
  // The two registrations are separate: +CGREG falls to 0 while +CREG stays at 1. That is why the
  // activation below can attach again, unlike the one refused with 30 when the network itself is
  // gone.
  EXPECT_EQ(talk("AT+CGREG?;+CREG?\r"),
            "AT+CGREG?;+CREG?\r\r\n+CGREG: 2,0\r\n\r\n+CREG: 0,1\r\n" + OK);
  // The order shows the steps: first the attach, reported with area and cell as mode 2 asks, then
  // the context, then the OK.
  EXPECT_EQ(talk("AT+CGACT=1,1\r", 1000),
            "AT+CGACT=1,1\r\r\n+CGREG: 1,\"3AF2\",\"9AE1\",0\r\n\r\n+CGEV: ME PDN ACT 1\r\n" + OK);
  EXPECT_EQ(talk("AT+CGATT?\r"), answer("AT+CGATT?\r", "+CGATT: 1"));
}

// +CFUN=4 is the module's own leaving: ME DETACH, not NW.
TEST_F(PacketData, FlightModeIsTheModulesDetach) {
  make(hwsim::up_and_registered());
  talk("AT+CGEREP=1\r");
  talk("AT+CGACT=1,1\r", 1000);
  // One detach line stands for the active context as well, and it comes before the OK.
  EXPECT_EQ(talk("AT+CFUN=4\r"), "AT+CFUN=4\r\r\n+CGEV: ME DETACH\r\n" + OK);
}

// Mode 0 holds the reports; entering mode 2 drops them (bfr 0) or sends
// them after its own OK (bfr 1).
TEST_F(PacketData, HeldReportsDroppedOrFlushed) {
  for (int buffer : {0, 1}) {
    SCOPED_TRACE(buffer);
    // A new module for each value, so that reports held in the first round cannot appear in the
    // second.
    make(hwsim::up_and_registered());
    // Echo and OK alone show that the report was held; the next line adds a second one, so that
    // the order of a flush can be checked.
    EXPECT_EQ(talk("AT+CGACT=1,1\r", 1000), "AT+CGACT=1,1\r" + OK);
    EXPECT_EQ(talk("AT+CGACT=0,1\r", 1000), "AT+CGACT=0,1\r" + OK);
    std::string echo = "AT+CGEREP=2," + std::to_string(buffer) + "\r";
    // Flushed reports come oldest first: the activation, then the deactivation.
    std::string held = buffer ? "\r\n+CGEV: ME PDN ACT 1\r\n\r\n+CGEV: ME PDN DEACT 1\r\n" : "";
    EXPECT_EQ(talk(echo), echo + OK + held);
  }
}

TEST_F(PacketData, ActivationNeedsTheSimAndTheNetwork) {
  // Each refusal is given one cause: here the network is there and the PIN is missing (11), below
  // the SIM is ready and the network is missing (30).
  hwsim::ModemSettings s = hwsim::up_and_registered();
  s.pin = "1234";
  make(s);
  EXPECT_EQ(talk("AT+CGACT=1,1\r"), cme("AT+CGACT=1,1\r", 11));
  s = hwsim::up_and_registered();
  s.registration = 0;
  make(s);
  EXPECT_EQ(talk("AT+CGACT=1,1\r"), cme("AT+CGACT=1,1\r", 30));
  // The explicit attach is refused with the same code as the activation that would have needed it.
  EXPECT_EQ(talk("AT+CGATT=1\r"), cme("AT+CGATT=1\r", 30));
}

// A power cycle forgets the contexts' state and the host's definitions.
TEST_F(PacketData, PowerCycleBringsBackTheDefaults) {
  make(hwsim::up_and_registered());
  talk("AT+CGDCONT=2,\"IP\"\r");
  // Puts context 1 up so that the power cycle has an active state to forget, besides the
  // definition of context 2.
  talk("AT+CGACT=1,1\r", 1000);
  module_->set_power(false);
  module_->set_power(true);
  run_ms(10);
  auto contexts = module_->pdp_contexts();
  // Context 2 is gone and the default context 1 is defined again; the size is checked first
  // because the next line looks cid 1 up.
  ASSERT_EQ(contexts.size(), 1u);
  EXPECT_FALSE(contexts[1].active);
}

TEST(PdpAddresses, TextForms) {
  uint32_t a = 0;
  EXPECT_TRUE(hwsim::parse_ipv4("0.0.0.0", a));
  EXPECT_EQ(a, 0u);
  EXPECT_TRUE(hwsim::parse_ipv4("255.255.255.255", a));
  EXPECT_EQ(a, 0xFFFFFFFFu);
  // The first number of the text is the highest octet of the value: C0 A8 07 01 gives 192.168.7.1.
  EXPECT_EQ(hwsim::ipv4_text(0xC0A80701u), "192.168.7.1");
  // Parsing is strict: exactly four numbers up to 255, with no leading zero, no empty part and
  // nothing after the last digit.
  for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "01.2.3.4", "1..2.3", "1.2.3.4 ", "a.b.c.d"}) {
    EXPECT_FALSE(hwsim::parse_ipv4(bad, a)) << bad;
  }
  // The flag picks the form. With true, eight hexadecimal groups in capitals lose their leading
  // zeros (0A BC gives ABC), but zero groups are written out and not shortened to a double colon.
  // With false, the sixteen octets are written in decimal, so 0D B8 gives 13.184.
  hwsim::Ipv6Address v6{0x20, 0x01, 0x0D, 0xB8, 0, 0, 0x0A, 0xBC, 0, 0, 0, 0, 0, 0, 0xFF, 0x01};
  EXPECT_EQ(hwsim::ipv6_text(v6, true), "2001:DB8:0:ABC:0:0:0:FF01");
  EXPECT_EQ(hwsim::ipv6_text(v6, false), "32.1.13.184.0.0.10.188.0.0.0.0.0.0.255.1");
}

}  // namespace
