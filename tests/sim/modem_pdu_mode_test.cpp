// Messages in PDU mode (3GPP TS 27.005, 3): the store read as SMS-DELIVER
// PDUs, SMS-SUBMIT PDUs sent and checked, concatenated messages kept as
// their parts, and new messages reported or routed as +CNMI asks, in both
// modes.
#include <gtest/gtest.h>

#include <string>

#include "sim/modem/sms/gsm_alphabet.h"
#include "sim/modem/sms/pdu_codec.h"
#include "tests/sim/clocked_module.h"

namespace {

using hwsim::ClockedModule;
using hwsim::pdu::Coding;

// Checks the module's message commands at both ends: the literal text the host reads, and the
// module's own lists of stored and sent messages. Most of the PDUs are fixed hex strings, so the
// codec is not judged by its own output; where a test does use the codec, it also compares the
// decoded fields or the sent list. Every test starts with a new module whose store already holds
// messages 1 and 2, which is why the first new one gets index 3. Sending takes two steps, the
// command up to its prompt and then the PDU or text closed by Ctrl-Z.
const std::string OK = "\r\nOK\r\n";
// The first stored message ("Hello there" from +15551230001 at
// 24/05/01,09:30:00+08) through the default centre +15550000000, worked out
// by hand from TS 23.040: centre, first octet, sender, PID, DCS, time stamp,
// UDL, the packed septets.
const std::string FIRST_PDU =
    "07915155000000F0" "04" "0B915155210300F1" "00" "00" "42501090030080" "0B" "C8329BFD06D1D1657919";
// The worked SMS-SUBMIT of TS 23.040's examples: "hellohello" to
// +46708251358, no centre given (the module's own is used).
const std::string WORKED_SUBMIT = "0011000B916407281553F80000AA0AE8329BFD4697D9EC37";
// Ends the input after a prompt. The module echoes it, so expected answers contain it as well.
const char CTRL_Z = 26;

// Makes the module for each test and leaves it in the mode it has after power on, PDU mode; tests
// of text mode switch with +CMGF=1.
class PduMode : public ClockedModule {
 protected:
  void SetUp() override { make(hwsim::up_and_registered()); }
  // A PDU sent after its prompt; what the module answers after the send.
  std::string send_pdu(int length, const std::string& hex) {
    // The length counts octets without the centre field in front. WORKED_SUBMIT has 24 octets, the
    // first being the empty centre 00, so it is announced as 23.
    std::string prompt = talk("AT+CMGS=" + std::to_string(length) + "\r");
    EXPECT_EQ(prompt, "AT+CMGS=" + std::to_string(length) + "\r\r\n> ");
    return talk(hex + CTRL_Z, 1000);
  }
};

TEST_F(PduMode, IsTheModeAfterPowerOn) {
  EXPECT_EQ(talk("AT+CMGF?\r"), "AT+CMGF?\r\r\n+CMGF: 0\r\n" + OK);
  EXPECT_FALSE(module_->text_mode());
}

TEST_F(PduMode, ReadsStoredMessagesAsDeliverPdus) {
  // FIRST_PDU has 37 octets, 8 of them the centre, which leaves the 29 shown. Status 0 is unread,
  // and this very read turns it to 1.
  EXPECT_EQ(talk("AT+CMGR=1\r"), "AT+CMGR=1\r\r\n+CMGR: 0,,29\r\n" + FIRST_PDU + "\r\n" + OK);
  // Now read: status 1. Both listed, each with its length and PDU.
  std::string list = talk("AT+CMGL=4\r");
  // rfind with position 0 tests for a prefix; the length and PDU of message 2 are left open.
  EXPECT_EQ(list.rfind("AT+CMGL=4\r\r\n+CMGL: 1,1,,29\r\n" + FIRST_PDU + "\r\n+CMGL: 2,1,,", 0), 0u) << list;
  EXPECT_EQ(talk("AT+CMGL=0\r"), "AT+CMGL=0\r" + OK) << "nothing unread";
  EXPECT_EQ(talk("AT+CMGL=?\r"), "AT+CMGL=?\r\r\n+CMGL: (0-4)\r\n" + OK);
  EXPECT_EQ(talk("AT+CMGL=\"ALL\"\r"), "AT+CMGL=\"ALL\"\r\r\nERROR\r\n") << "words are for text mode";
  EXPECT_EQ(talk("AT+CMGL=5\r"), "AT+CMGL=5\r\r\nERROR\r\n");
}

TEST_F(PduMode, TextModeReadsTheSameMessages) {
  // Beyond the 7-bit alphabet: kept as UCS2.
  int index = module_->deliver_sms("+447700900124", "26/12/22,07:15:00+04", "Gr\xc3\xbc\xc3\x9f" "e \xe2\x80\x93");
  ASSERT_EQ(index, 3);
  run_ms(10);
  std::string answer = talk("AT+CMGR=3\r");
  const std::string head = "AT+CMGR=3\r\r\n+CMGR: 0,,";
  ASSERT_EQ(answer.rfind(head, 0), 0u) << answer;
  // Takes the line after the +CMGR header, which is the PDU in hex with its centre field.
  std::string hex = answer.substr(answer.find("\r\n", head.size()) + 2);
  hex = hex.substr(0, hex.find("\r\n"));
  std::string octets;
  hwsim::pdu::Deliver d;
  ASSERT_TRUE(hwsim::gsm::from_hex(hex, octets));
  ASSERT_EQ(hwsim::pdu::decode_deliver(octets, d), hwsim::pdu::Fault::None);
  EXPECT_EQ(d.ud.coding, Coding::Ucs2);
  EXPECT_EQ(d.ud.text, "Gr\xc3\xbc\xc3\x9f" "e \xe2\x80\x93");
  EXPECT_EQ(d.sender, "+447700900124");
  EXPECT_EQ(d.timestamp, "26/12/22,07:15:00+04");
  // Text mode: the same message, in the host's character set.
  EXPECT_EQ(talk("AT+CMGF=1;+CMGR=3\r"), "AT+CMGF=1;+CMGR=3\r\r\n+CMGR: \"REC READ\",\"+447700900124\",\"\","
                                         "\"26/12/22,07:15:00+04\"\r\nGr??e ?\r\n" + OK);
  // With UCS2 as the host's set nothing is lost: 00FC, 00DF and 2013 are the three characters
  // replaced before.
  std::string ucs2 = talk("AT+CSCS=\"UCS2\";+CMGR=3\r");
  EXPECT_NE(ucs2.find("\r\n0047007200FC00DF006500202013\r\n"), std::string::npos) << ucs2;
}

TEST_F(PduMode, SendsAPduAndKeepsWhatWasSent) {
  EXPECT_EQ(send_pdu(23, WORKED_SUBMIT), WORKED_SUBMIT + CTRL_Z + "\r\n+CMGS: 1\r\n" + OK);
  ASSERT_EQ(module_->sent_sms().size(), 1u);
  hwsim::SentSms sent = module_->sent_sms()[0];
  EXPECT_EQ(sent.number, "+46708251358");
  EXPECT_EQ(sent.text, "hellohello");
  EXPECT_EQ(sent.coding, Coding::Gsm7);
  // The sent PDU is kept as the host gave it, with its empty centre field; a PDU written to the
  // store reads back with the module's centre filled in.
  EXPECT_EQ(sent.pdu, WORKED_SUBMIT);
  EXPECT_EQ(sent.reference, 1);
}

TEST_F(PduMode, KeepsTheConcatenatedPartsAsSent) {
  for (int part = 1; part <= 2; ++part) {
    hwsim::pdu::Submit s;
    s.destination = "+447700900123";
    s.ud.coding = Coding::Ucs2;
    // 67 UCS2 characters take 134 octets, which with a 6-octet concatenation header fill the 140
    // of one message. The second part is short and holds a character outside the 7-bit alphabet.
    s.ud.text = part == 1 ? std::string(67, 'a') : "\xe2\x80\x93 the end";
    s.ud.concat = {0x21, 2, part, false};
    std::string octets = hwsim::pdu::encode_submit(s);
    // One octet is taken off for the empty centre field that begins the encoded PDU.
    EXPECT_EQ(send_pdu(static_cast<int>(octets.size() - 1), hwsim::gsm::to_hex(octets)).find("+CMGS: "),
              hwsim::gsm::to_hex(octets).size() + 3);  // after the echo and its Ctrl-Z
  }
  std::vector<hwsim::SentSms> sent = module_->sent_sms();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].concat.sequence, 1);
  EXPECT_EQ(sent[1].concat.sequence, 2);
  EXPECT_EQ(sent[1].concat.total, 2);
  EXPECT_EQ(sent[1].concat.reference, 0x21);
  EXPECT_EQ(sent[1].coding, Coding::Ucs2);
  EXPECT_EQ(sent[1].text, "\xe2\x80\x93 the end");
}

// The length is kept apart from the hex so that a case can announce a wrong one.
struct BadPdu {
  const char* name;
  int length;
  std::string hex;
};
// gtest finds this by its name and prints the case name in place of the raw bytes of the struct.
void PrintTo(const BadPdu& b, std::ostream* os) { *os << b.name; }

class RefusedPdu : public PduMode, public ::testing::WithParamInterface<BadPdu> {};

TEST_P(RefusedPdu, GivesCmsError304AndSendsNothing) {
  // send_pdu() has already checked that the prompt came, so the refusal belongs to the PDU itself
  // and follows its Ctrl-Z.
  EXPECT_EQ(send_pdu(GetParam().length, GetParam().hex), GetParam().hex + CTRL_Z + "\r\n+CMS ERROR: 304\r\n");
  EXPECT_TRUE(module_->sent_sms().empty());
  EXPECT_EQ(talk("AT\r"), "AT\r" + OK) << "back at the command line";
}

// Each case departs in one point from the PDU accepted above with length 23: the length, a Z as
// last digit, an odd 49th digit, the compression bit in the coding octet (20 for 00), or a first
// octet of 04, whose type bits say DELIVER.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedPdu,
    ::testing::Values(BadPdu{"LengthTooShort", 22, WORKED_SUBMIT},
                      BadPdu{"LengthTooLong", 24, WORKED_SUBMIT},
                      BadPdu{"NotHex", 23, "0011000B916407281553F80000AA0AE8329BFD4697D9EC3Z"},
                      BadPdu{"OddDigits", 23, WORKED_SUBMIT + "0"},
                      BadPdu{"Compressed", 23, "0011000B916407281553F80020AA0AE8329BFD4697D9EC37"},
                      BadPdu{"ADeliver", 23, "0004000B916407281553F80000AA0AE8329BFD4697D9EC37"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PduMode, LengthOutOfRangeIsRefusedBeforeThePrompt) {
  EXPECT_EQ(talk("AT+CMGS=0\r"), "AT+CMGS=0\r\r\n+CMS ERROR: 304\r\n");
  EXPECT_EQ(talk("AT+CMGS=\"+1555\"\r"), "AT+CMGS=\"+1555\"\r\r\nERROR\r\n") << "a number is for text mode";
}

TEST_F(PduMode, EscapeCancelsThePdu) {
  talk("AT+CMGS=23\r");
  // Escape ends the input with a plain OK and no +CMGS line; the digits already typed are dropped.
  EXPECT_EQ(talk("0011\x1b"), "0011\x1b\r\nOK\r\n");
  EXPECT_TRUE(module_->sent_sms().empty());
}

TEST_F(PduMode, TextModeSendKeepsItsCoding) {
  // Two separate settings: +CSCS makes the host write number and text as UCS2 hex, and the final 8
  // of +CSMP selects UCS2 for the message sent.
  talk("AT+CMGF=1;+CSCS=\"UCS2\";+CSMP=17,167,0,8\r");
  EXPECT_EQ(talk("AT+CMGS=\"002B0031003500350035\"\r"), "AT+CMGS=\"002B0031003500350035\"\r\r\n> ");
  talk("004700720075006600DF\x1a", 1000);
  ASSERT_EQ(module_->sent_sms().size(), 1u);
  EXPECT_EQ(module_->sent_sms()[0].number, "+1555");
  EXPECT_EQ(module_->sent_sms()[0].text, "Gruf\xc3\x9f");
  EXPECT_EQ(module_->sent_sms()[0].coding, Coding::Ucs2);
}

TEST_F(PduMode, WritesMessagesToTheStore) {
  EXPECT_EQ(talk("AT+CMGW=23\r"), "AT+CMGW=23\r\r\n> ");
  EXPECT_EQ(talk(WORKED_SUBMIT + CTRL_Z), WORKED_SUBMIT + CTRL_Z + "\r\n+CMGW: 3\r\n" + OK);
  // Read back as an unsent SMS-SUBMIT, with the module's centre.
  EXPECT_EQ(talk("AT+CMGL=2\r"), "AT+CMGL=2\r\r\n+CMGL: 3,2,,23\r\n07915155000000F0" "11000B916407281553F800"
                                "00AA0AE8329BFD4697D9EC37\r\n" + OK);
  EXPECT_EQ(talk("AT+CMGF=1;+CMGR=3\r"),
            "AT+CMGF=1;+CMGR=3\r\r\n+CMGR: \"STO UNSENT\",\"+46708251358\",\"\"\r\nhellohello\r\n" + OK);
  // The status given here only marks the stored message; nothing is sent by +CMGW.
  EXPECT_EQ(talk("AT+CMGW=\"+15550123\",145,\"STO SENT\"\r"), "AT+CMGW=\"+15550123\",145,\"STO SENT\"\r\r\n> ");
  EXPECT_EQ(talk("Noted\x1a"), "Noted\x1a\r\n+CMGW: 4\r\n" + OK);
  EXPECT_EQ(talk("AT+CMGL=\"STO SENT\"\r"),
            "AT+CMGL=\"STO SENT\"\r\r\n+CMGL: 4,\"STO SENT\",\"+15550123\",\"\"\r\nNoted\r\n" + OK);
  // Flag 2: the read and the sent go, the unread and the unsent stay.
  talk("AT+CMGD=0,2\r");
  std::vector<hwsim::StoredSms> store = module_->sms_store();
  // Messages 2 (read) and 4 (sent) are gone. The others keep their indexes, so 3 is not moved down
  // to 2.
  ASSERT_EQ(store.size(), 2u);
  EXPECT_EQ(store[0].index, 1);
  EXPECT_EQ(store[1].index, 3);
  EXPECT_TRUE(store[1].outgoing);
  talk("AT+CMGF=0\r");
  // Status 0 claims a received message, but the PDU is a SUBMIT. Command and PDU go in together
  // here, and the prompt still appears between their echoes.
  EXPECT_EQ(talk("AT+CMGW=23,0\r" + WORKED_SUBMIT + CTRL_Z), "AT+CMGW=23,0\r\r\n> " + WORKED_SUBMIT + CTRL_Z +
                                                              "\r\n+CMS ERROR: 304\r\n")
      << "a received one must be a DELIVER";
}

TEST_F(PduMode, LongDeliveryIsStoredAsPartsEachReported) {
  // 200 characters do not fit the 160 of a single message; a part with its header holds 153, so
  // two parts are needed.
  std::string text = std::string(160, 'a') + std::string(40, 'b');
  // The index returned is that of the first part.
  EXPECT_EQ(module_->deliver_sms("+15550009", "26/12/22,10:00:00+00", text), 3);
  EXPECT_EQ(run_ms(50), "\r\n+CMTI: \"SM\",3\r\n\r\n+CMTI: \"SM\",4\r\n");
  std::vector<hwsim::StoredSms> store = module_->sms_store();
  ASSERT_EQ(store.size(), 4u);
  EXPECT_EQ(store[2].concat.sequence, 1);
  EXPECT_EQ(store[3].concat.sequence, 2);
  EXPECT_EQ(store[3].concat.reference, store[2].concat.reference);
  EXPECT_EQ(store[2].text + store[3].text, text);
  EXPECT_EQ(talk("AT+CPMS?\r"), "AT+CPMS?\r\r\n+CPMS: \"SM\",4,30,\"SM\",4,30,\"SM\",4,30\r\n" + OK);
}

TEST_F(PduMode, NewMessagesGoStraightToTheHostWhenAsked) {
  talk("AT+CNMI=2,2,0,0,0\r");
  // The return value 0 means that no place in the store was taken.
  EXPECT_EQ(module_->deliver_sms("+15551230001", "24/05/01,09:30:00+08", "Hello there"), 0);
  EXPECT_EQ(run_ms(10), "\r\n+CMT: ,29\r\n" + FIRST_PDU + "\r\n");
  talk("AT+CMGF=1\r");
  module_->deliver_sms("+15551230001", "24/05/01,09:30:00+08", "Hello there");
  EXPECT_EQ(run_ms(10), "\r\n+CMT: \"+15551230001\",\"\",\"24/05/01,09:30:00+08\"\r\nHello there\r\n");
  EXPECT_EQ(module_->sms_store().size(), 2u) << "not stored";
  talk("AT+CNMI=2,0,0,0,0\r");
  module_->deliver_sms("+15551230001", "24/05/01,09:30:00+08", "Quiet");
  EXPECT_EQ(run_ms(10), "") << "stored without a report";
  // The two messages routed to the host left the store at 2; the quiet one is the third.
  EXPECT_EQ(module_->sms_store().size(), 3u);
}

}  // namespace
