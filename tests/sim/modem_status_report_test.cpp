// Status reports (3GPP TS 23.040, 9.2.2.3; TS 27.005, 3.4.1 and 3.4.4): a
// message sent with one requested gets it a few seconds after its +CMGS, as
// +CDS in PDU or text mode, or stored and announced with +CDSI, as +CNMI
// says; with +CSMS 1 the host acknowledges it with +CNMA.
#include <gtest/gtest.h>

#include <string>

#include "sim/modem/sms/gsm_alphabet.h"
#include "sim/modem/sms/pdu_codec.h"
#include "tests/sim/clocked_module.h"

namespace {

using hwsim::ClockedModule;

const std::string OK = "\r\nOK\r\n";
const std::string CLOCK = "AT+CCLK=\"26/12/24,10:00:00+00\"\r";

// "Hi" to +15551234567, a status report requested (TP-SRR).
std::string submit_asking_for_a_report() {
  hwsim::pdu::Submit s;
  s.destination = "+15551234567";
  s.status_report = true;
  s.ud.text = "Hi";
  return hwsim::gsm::to_hex(hwsim::pdu::encode_submit(s));
}

class StatusReports : public ClockedModule {
 protected:
  void SetUp() override {
    make(hwsim::up_and_registered());
    talk(CLOCK);
  }
  void send_pdu() {
    std::string hex = submit_asking_for_a_report();
    talk("AT+CMGS=" + std::to_string(hex.size() / 2 - 1) + "\r");
    EXPECT_EQ(talk(hex + "\x1a", 400), hex + "\x1a\r\n+CMGS: 1\r\n" + OK);
  }
};

// The report's octets: centre, first octet 06, reference, recipient, the
// centre's time, the delivery's time 5 s later, status 00 (received).
const std::string REPORT_PDU =
    "07915155000000F0" "06" "01" "0B915155214365F7" "62214201000000" "62214201005000" "00";

TEST_F(StatusReports, RoutedAsCdsInPduMode) {
  talk("AT+CNMI=2,1,0,1,0\r");
  send_pdu();
  EXPECT_EQ(run_ms(4800), "") << "the report takes a few seconds";
  EXPECT_EQ(run_ms(300), "\r\n+CDS: 25\r\n" + REPORT_PDU + "\r\n");
}

TEST_F(StatusReports, RoutedAsCdsInTextMode) {
  talk("AT+CMGF=1;+CNMI=2,1,0,1,0;+CSMP=49,167,0,0\r");
  talk("AT+CMGS=\"+15551234567\"\r");
  EXPECT_EQ(talk("Hi\x1a", 400), "Hi\x1a\r\n+CMGS: 1\r\n" + OK);
  EXPECT_EQ(run_ms(5100),
            "\r\n+CDS: 6,1,\"+15551234567\",145,\"26/12/24,10:00:00+00\",\"26/12/24,10:00:05+00\",0\r\n");
}

TEST_F(StatusReports, StoredAndAnnouncedWithCdsi) {
  talk("AT+CNMI=2,1,0,2,0\r");
  send_pdu();
  EXPECT_EQ(run_ms(5100), "\r\n+CDSI: \"SM\",3\r\n");
  EXPECT_EQ(talk("AT+CMGR=3\r"), "AT+CMGR=3\r\r\n+CMGR: 0,,25\r\n" + REPORT_PDU + "\r\n" + OK);
  EXPECT_EQ(talk("AT+CMGF=1;+CMGR=3\r"),
            "AT+CMGF=1;+CMGR=3\r\r\n+CMGR: \"REC READ\",6,1,\"+15551234567\",145,\"26/12/24,10:00:00+00\","
            "\"26/12/24,10:00:05+00\",0\r\n" + OK);
}

TEST_F(StatusReports, NoneWhenNotAskedOrNotWanted) {
  talk("AT+CNMI=2,1,0,0,0\r");
  send_pdu();
  EXPECT_EQ(run_ms(6000), "") << "<ds> 0";
  talk("AT+CNMI=2,1,0,1,0;+CMGF=1\r");
  talk("AT+CMGS=\"+15551234567\"\r");
  talk("Hi\x1a", 400);
  EXPECT_EQ(run_ms(6000), "") << "no TP-SRR in +CSMP's <fo>";
}

// +CSMS 1: each +CDS is acknowledged; +CNMA with nothing to acknowledge is
// refused, as it is under +CSMS 0.
// A host that does not acknowledge within 15 s is taken to be gone:
// routing to it stops; one that does keeps it.
TEST_F(StatusReports, UnacknowledgedRoutingStops) {
  talk("AT+CSMS=1;+CNMI=2,2,0,1,0\r");
  module_->deliver_sms("+15551230003", "", "First");
  run_ms(14000);
  EXPECT_EQ(talk("AT+CNMA\r"), "AT+CNMA\r" + OK);
  run_ms(2000);
  EXPECT_EQ(talk("AT+CNMI?\r"), "AT+CNMI?\r\r\n+CNMI: 2,2,0,1,0\r\n" + OK);
  module_->deliver_sms("+15551230003", "", "Second");
  run_ms(15100);
  EXPECT_EQ(talk("AT+CNMI?\r"), "AT+CNMI?\r\r\n+CNMI: 2,0,0,0,0\r\n" + OK);
  EXPECT_EQ(talk("AT+CNMA\r"), "AT+CNMA\r\r\n+CMS ERROR: 340\r\n");
}

TEST_F(StatusReports, MoreMessagesToSendIsKept) {
  EXPECT_EQ(talk("AT+CMMS=2;+CMMS?;+CMMS=?\r"), "AT+CMMS=2;+CMMS?;+CMMS=?\r\r\n+CMMS: 2\r\n\r\n+CMMS: (0-2)\r\n" + OK);
  EXPECT_EQ(talk("AT+CMMS=3\r"), "AT+CMMS=3\r\r\nERROR\r\n");
}

TEST_F(StatusReports, AcknowledgedUnderServiceOne) {
  EXPECT_EQ(talk("AT+CNMA\r"), "AT+CNMA\r\r\n+CMS ERROR: 340\r\n");
  talk("AT+CSMS=1;+CNMI=2,1,0,1,0\r");
  EXPECT_EQ(talk("AT+CNMA\r"), "AT+CNMA\r\r\n+CMS ERROR: 340\r\n");
  send_pdu();
  run_ms(5100);
  EXPECT_EQ(talk("AT+CNMA\r"), "AT+CNMA\r" + OK);
  EXPECT_EQ(talk("AT+CNMA\r"), "AT+CNMA\r\r\n+CMS ERROR: 340\r\n");
}

}  // namespace
