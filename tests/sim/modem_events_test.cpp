// Events from the network while the module runs, sent as the control
// socket's lines, and what a host on the line sees of each.
#include <gtest/gtest.h>

#include <string>

#include "sim/modem/sms/gsm_alphabet.h"
#include "sim/modem/modem_events.h"
#include "sim/modem/sms/pdu_codec.h"
#include "tests/sim/clocked_module.h"

namespace {

using hwsim::ClockedModule;

// Each test plays both sides of a running module: seen() hands run_event() one event line, as the
// control socket would, and returns what the module puts on the AT line in the next 100 ms, while
// talk() types a command and returns its echo and answer. Comparisons are mostly of the exact
// text, so a report too many fails as surely as one missing. Settings given with talk() last for
// the rest of a test, which makes the order of steps matter. Each test gets a module of its own
// from SetUp().
const std::string OK = "\r\nOK\r\n";

class Events : public ClockedModule {
 protected:
  // The store already holds two messages, so the first to arrive takes index 3.
  void SetUp() override { make(hwsim::up_and_registered()); }
  // The event, then what the host sees within a moment.
  std::string seen(const std::string& event) {
    // EXPECT and not ASSERT: gtest's fatal checks return without a value, which a function
    // returning a string cannot do.
    EXPECT_EQ(hwsim::run_event(*module_, event), "OK") << event;
    return run_ms(100);
  }
};

TEST_F(Events, MessageStoredAndReported) {
  EXPECT_EQ(seen("sms +15551230003 See you at six"), "\r\n+CMTI: \"SM\",3\r\n");
  // The 46 characters end inside the sender's number, so the time stamp that follows is not
  // compared. The text is checked in the store instead.
  EXPECT_EQ(talk("AT+CMGF=1;+CMGR=3\r").substr(0, 46), "AT+CMGF=1;+CMGR=3\r\r\n+CMGR: \"REC UNREAD\",\"+1555");
  EXPECT_EQ(module_->sms_store().back().text, "See you at six");
}

// Routed to the host: the UCS2 one as UCS2, the long one in parts with one
// reference, class 0 and 8-bit data with their coding schemes.
TEST_F(Events, CodingsPartsAndClassesAsTheHostSeesThem) {
  // <mt> 2 in +CNMI sends messages straight to the host as +CMT, and +CSDH=1 adds the header
  // fields, coding scheme and length among them, that the next check looks for.
  talk("AT+CMGF=1;+CSDH=1;+CNMI=2,2,0,0,0;+CSCS=\"UCS2\"\r");
  std::string shown = seen("sms +15551230003 \xd0\x9f\xd1\x80\xd0\xb8");  // При
  // Coding scheme 8 is UCS2. The service centre's number is in UCS2 hex too, four digits a
  // character (002B is +), and the length 3 counts characters, not the six octets they take in
  // UTF-8.
  EXPECT_NE(shown.find(",8,\"002B00310035003500350030003000300030003000300030\",145,3\r\n041F04400438\r\n"),
            std::string::npos) << shown;
  talk("AT+CSCS=\"IRA\";+CMGF=0\r");
  // One message holds 160 septets, and 153 when it is a part of a longer one, so 170 letters need
  // two.
  shown = seen("sms +15551230003 " + std::string(170, 'x'));
  ASSERT_EQ(shown.find("+CMT: ,"), 2u) << shown;
  ASSERT_NE(shown.find("+CMT: ,", 10), std::string::npos) << "two parts: " << shown;
  shown = seen("sms-class0 +15551230003 Now");
  // The search from 4 passes the leading line end and finds the one that closes the +CMT header;
  // the PDU's hex runs from there to the next CR.
  std::string pdu = shown.substr(shown.find("\r\n", 4) + 2);
  std::string octets;
  ASSERT_TRUE(hwsim::gsm::from_hex(pdu.substr(0, pdu.find('\r')), octets));
  hwsim::pdu::Deliver d;
  ASSERT_EQ(hwsim::pdu::decode_deliver(octets, d), hwsim::pdu::Fault::None);
  // Bit 4 says that the class bits count; bits 1-0 are then the class and bits 3-2 the alphabet,
  // all zero here.
  EXPECT_EQ(d.coding_scheme, 0x10) << "class 0, the 7-bit alphabet";
  EXPECT_EQ(d.ud.text, "Now");
  shown = seen("sms-data +15551230003 00FF7F");
  pdu = shown.substr(shown.find("\r\n", 4) + 2);
  ASSERT_TRUE(hwsim::gsm::from_hex(pdu.substr(0, pdu.find('\r')), octets));
  ASSERT_EQ(hwsim::pdu::decode_deliver(octets, d), hwsim::pdu::Fault::None);
  EXPECT_EQ(d.ud.coding, hwsim::pdu::Coding::Data8);
  // The length is given because the first octet is NUL, where a plain C string would end.
  EXPECT_EQ(d.ud.text, std::string("\x00\xff\x7f", 3));
}

TEST_F(Events, StatusReport) {
  talk("AT+CMGF=1;+CNMI=2,1,0,1,0\r");
  std::string shown = seen("report 7 +15551234567");
  // The 32 characters stop at the quote that opens the first time stamp. The status is the last
  // field, so it is read from the end.
  EXPECT_EQ(shown.substr(0, 32), "\r\n+CDS: 6,7,\"+15551234567\",145,\"") << shown;
  EXPECT_EQ(shown.substr(shown.size() - 4), ",0\r\n") << shown;
  EXPECT_NE(seen("report 8 +15551234567 70").find(",70\r\n"), std::string::npos) << "a permanent error";
}

TEST_F(Events, CallArrivesAndTheCallerHangsUp) {
  talk("AT+CLIP=1\r");
  // The whole window is compared: one RING and one +CLIP within the 100 ms.
  EXPECT_EQ(seen("call +15559876543"), "\r\nRING\r\n\r\n+CLIP: \"+15559876543\",145,\"\",0,\"\",0\r\n");
  EXPECT_EQ(seen("hangup"), "\r\nNO CARRIER\r\n");
  EXPECT_EQ(talk("AT+CLCC\r"), "AT+CLCC\r" + OK);
}

TEST_F(Events, NetworkLostAndFound) {
  talk("AT+CREG=1;+CGREG=1\r");
  EXPECT_EQ(seen("network lost"), "\r\n+CREG: 0\r\n\r\n+CGREG: 0\r\n");
  // Without a network +COPS? gives the mode alone, with no operator.
  EXPECT_EQ(talk("AT+COPS?\r"), "AT+COPS?\r\r\n+COPS: 0\r\n" + OK);
  EXPECT_EQ(seen("network found"), "\r\n+CREG: 1\r\n\r\n+CGREG: 1\r\n");
  EXPECT_EQ(seen("registration 5"), "\r\n+CREG: 5\r\n\r\n+CGREG: 5\r\n");
}

TEST_F(Events, SignalChanges) {
  EXPECT_EQ(seen("signal 7 3"), "");
  EXPECT_EQ(talk("AT+CSQ\r"), "AT+CSQ\r\r\n+CSQ: 7,3\r\n" + OK);
  // With BER left out it becomes 0; the 3 set before does not stay.
  seen("signal 99");
  EXPECT_EQ(talk("AT+CSQ\r"), "AT+CSQ\r\r\n+CSQ: 99,0\r\n" + OK);
}

// With +CMER=3,0,0,1 the host hears of them: +CIEV for signal, service
// and a call.
TEST_F(Events, IndicatorsReportTheChanges) {
  // +CIEV names an indicator by its place in this list, counted from 1: 2 is signal, 3 service, 5
  // roam and 7 callsetup.
  EXPECT_EQ(talk("AT+CIND?\r"), "AT+CIND?\r\r\n+CIND: 4,3,1,0,0,0,0\r\n" + OK);
  EXPECT_EQ(talk("AT+CIND=?\r"), "AT+CIND=?\r\r\n+CIND: (\"battchg\",(0-5)),(\"signal\",(0-5)),(\"service\",(0,1)),"
                                 "(\"call\",(0,1)),(\"roam\",(0,1)),(\"smsfull\",(0,1)),(\"callsetup\",(0-3))\r\n" + OK);
  EXPECT_EQ(seen("signal 7"), "") << "no +CMER yet";
  EXPECT_EQ(talk("AT+CMER=3,0,0,1\r"), "AT+CMER=3,0,0,1\r" + OK);
  EXPECT_EQ(seen("signal 31"), "\r\n+CIEV: 2,5\r\n");
  EXPECT_EQ(seen("signal 30"), "") << "still five bars";
  EXPECT_EQ(seen("network lost"), "\r\n+CIEV: 3,0\r\n");
  // Registration 5 is roaming, so two indicators change at once: service comes back and roam goes
  // on, reported in list order.
  EXPECT_EQ(seen("registration 5"), "\r\n+CIEV: 3,1\r\n\r\n+CIEV: 5,1\r\n");
  EXPECT_EQ(talk("ATD123;\r"), "ATD123;\r" + OK + "\r\n+CIEV: 7,2\r\n") << "being dialled, not yet up";
  EXPECT_EQ(talk("AT+CMER?;+CMER=?\r"), "AT+CMER?;+CMER=?\r\r\n+CMER: 3,0,0,1,0\r\n\r\n+CMER: (0,3),(0),(0),(0,1),(0)\r\n" + OK);
  EXPECT_EQ(talk("AT+CMER=3,1\r"), "AT+CMER=3,1\r\r\n+CME ERROR: 4\r\n") << "no keypad";
}

TEST_F(Events, UssdFromTheNetworkWhenAsked) {
  EXPECT_EQ(seen("ussd Your bill is ready"), "") << "+CUSD=1 not given";
  talk("AT+CUSD=1\r");
  EXPECT_EQ(seen("ussd Your bill is ready"), "\r\n+CUSD: 0,\"Your bill is ready\",15\r\n");
  // The first field is 1 when the network waits for a reply, 0 when it only informs.
  EXPECT_EQ(seen("ussd-request Reply 1 or 2"), "\r\n+CUSD: 1,\"Reply 1 or 2\",15\r\n");
}

// +CBM when +CNMI <bm> 2 asks and +CSCB takes the id: text, then PDU mode
// with a page of TS 23.041 (88 octets, CR after the text).
TEST_F(Events, CellBroadcastOnTheChannelsTaken) {
  EXPECT_EQ(seen("broadcast 50 Area news"), "");
  talk("AT+CMGF=1;+CNMI=2,1,2,0,0;+CSCB=0,\"50,4370-4380\"\r");
  EXPECT_EQ(seen("broadcast 51 Not taken"), "");
  EXPECT_EQ(seen("broadcast 50 Area news"), "\r\n+CBM: 16384,50,15,1,1\r\nArea news\r\n");
  talk("AT+CMGF=0\r");
  std::string shown = seen("broadcast 4371 Alert");
  ASSERT_EQ(shown.substr(0, 12), "\r\n+CBM: 88\r\n") << shown;
  // The header line takes 12 characters and the closing line end 2, hence 14 off the size. What is
  // left is 88 octets as 176 hex digits.
  std::string hex = shown.substr(12, shown.size() - 14);
  ASSERT_EQ(hex.size(), 176u);
  EXPECT_EQ(hex.substr(0, 12), "401011130F11") << "serial, id 4371, 7-bit, page 1 of 1";
  std::string octets;
  ASSERT_TRUE(hwsim::gsm::from_hex(hex.substr(12), octets));
  // Six octets of header leave 82 for the page: 656 bits, room for 93 septets. Alert takes 5 and
  // CR fills the other 88.
  EXPECT_EQ(hwsim::gsm::unpack_septets(octets, 93), "Alert" + std::string(88, '\r'));
  talk("AT+CSCB=1,\"4371\"\r");
  EXPECT_EQ(seen("broadcast 4371 Alert"), "") << "mode 1 takes all but those";
}

struct BadEvent {
  const char* line;
  const char* reply;
};

// The refusals are checked by their exact text. Afterwards the line must have stayed silent and
// the store must still hold just the two messages it began with, so a refused line leaves no trace
// in either.
TEST_F(Events, BadLinesAreRefusedAndDoNothing) {
  const BadEvent cases[] = {
      {"", "ERROR unknown event ''"},
      {"fly away", "ERROR unknown event 'fly'"},
      {"sms", "ERROR a sender is + and digits, or up to 11 letters and digits"},
      {"sms 12;ATH Hi", "ERROR a sender is + and digits, or up to 11 letters and digits"},
      {"sms-data +1555 0G", "ERROR 8-bit data is up to 140 octets in hex"},
      {"sms +1555 \xff", "ERROR the text is not UTF-8"},
      {"report x +1555", "ERROR usage: report REF RECIPIENT [STATUS]"},
      {"report 1 +1555 300", "ERROR usage: report REF RECIPIENT [STATUS]"},
      {"call", "ERROR usage: call NUMBER"},
      {"registration 9", "ERROR a registration state is 0 to 5"},
      {"signal 40", "ERROR usage: signal RSSI [BER], RSSI 0 to 31 or 99, BER 0 to 7 or 99"},
      {"ussd", "ERROR usage: ussd TEXT"},
      {"broadcast 70000 Hi", "ERROR usage: broadcast ID TEXT, ID 0 to 65535"},
  };
  for (const BadEvent& c : cases) EXPECT_EQ(hwsim::run_event(*module_, c.line), c.reply) << c.line;
  EXPECT_EQ(run_ms(50), "");
  EXPECT_EQ(module_->sms_store().size(), 2u);
}

}  // namespace
