// The command lines clients send and the module's answers, as ITU-T V.250
// and 3GPP TS 27.007 / 27.005 give them: tables of (what the host writes,
// everything the module sends back), each from a module just switched on
// with two messages on its SIM.
#include <gtest/gtest.h>

#include <string>

#include "tests/sim/clocked_module.h"
#include "tests/sim/module_exchange.h"

namespace {

using hwsim::ClockedModule;
using moduletest::Exchange;
using moduletest::OK;
using moduletest::answer;
using hwsim::ModemSettings;



// Takes one row as its parameter. The suite is instantiated three times below, once for each
// table, and every row gets a module of its own, so a setting made in one row cannot reach the
// next.
class Commands : public ClockedModule, public ::testing::WithParamInterface<Exchange> {};

TEST_P(Commands, AnswerAsTheStandardsSay) {
  // Starts past the power-on reports: rows expect the echo as the first thing on the line, with no
  // RDY or Call Ready before it. They also count on the defaults, such as +CMEE: 1, which makes
  // errors come as numbers.
  make(hwsim::up_and_registered());
  // One comparison of everything sent within 2000 ms, so a missing echo or a stray report fails
  // the row. The time also lets in what follows the OK, such as the +CUSD reply of the Balance
  // row. Several command lines in one input are answered in order.
  EXPECT_EQ(talk(GetParam().input, 2000), GetParam().expected);
}

// ---- V.250 command lines ----
const Exchange LINES[] = {
    {"BasicCommandsRunTogether", "ATE1V1Q0\r", "ATE1V1Q0\r" + OK},
    {"ExtendedAfterSemicolon", "AT+CMEE=1;+CREG=2\r", "AT+CMEE=1;+CREG=2\r" + OK},
    {"EachAnswerThenOneOk", "AT+CMEE=1;+CREG=2;+CREG?\r",
     answer("AT+CMEE=1;+CREG=2;+CREG?\r", "+CREG: 2,1,\"3AF2\",\"9AE1\",0")},
    {"InformationOfEachCommand", "AT+CGMI;+CGMM\r",
     "AT+CGMI;+CGMM\r\r\nPiGSM Virtual\r\n\r\nVGM-1\r\n" + OK},
    {"BasicThenExtended", "ATE1+CGMM\r", answer("ATE1+CGMM\r", "VGM-1")},
    {"FirstFailureEndsTheLine", "AT+CGMM;+NOSUCH;+CGMI\r", "AT+CGMM;+NOSUCH;+CGMI\r\r\nVGM-1\r\n\r\nERROR\r\n"},
    {"MalformedLineRunsNothing", "AT+CMEE=1;+CSCS=\"GSM\r", "AT+CMEE=1;+CSCS=\"GSM\r\r\nERROR\r\n"},
    {"BlanksDoNotCount", "AT + CSQ\r", answer("AT + CSQ\r", "+CSQ: 18,0")},
    {"LowerCase", "at+cgmi\r", answer("at+cgmi\r", "PiGSM Virtual")},
    {"NulIsIgnored", std::string("AT\0+CSQ\r", 8), answer("AT+CSQ\r", "+CSQ: 18,0")},
    {"ControlCharactersAreIgnored", "A\x01T\x1a+C\x7fSQ\r", answer("AT+CSQ\r", "+CSQ: 18,0")},
    {"EscapeIsNotEchoed", "\x1b" "AT\r", "AT\r" + OK},
    {"BackspaceEdits", "AT+CSX\bQ\r", answer("AT+CSX\bQ\r", "+CSQ: 18,0")},
    {"RepeatLastLine", "AT+CSQ\rA/", answer("AT+CSQ\r", "+CSQ: 18,0") + "A/\r\n+CSQ: 18,0\r\n" + OK},
    {"NumericResults", "ATV0\rAT+CSQ\rATJ\r", "ATV0\r0\rAT+CSQ\r+CSQ: 18,0\r\n0\rATJ\r4\r"},
    {"NumericErrorCodeStaysText", "ATV0\rAT+CMGR=99\r", "ATV0\r0\rAT+CMGR=99\r+CMS ERROR: 321\r"},
    {"QuietHasNoResults", "ATQ1\rAT+CSQ\rATJ\r", "ATQ1\rAT+CSQ\r\r\n+CSQ: 18,0\r\nATJ\r"},
    {"SRegisterRead", "ATS3?;S4?;S5?\r", "ATS3?;S4?;S5?\r\r\n013\r\n\r\n010\r\n\r\n008\r\n" + OK},
    {"SRegisterSet", "ATS0=2\rATS0?\r", "ATS0=2\r" + OK + answer("ATS0?\r", "002")},
    // Its own result is framed with the new S3 already.
    {"S3EndsTheLine", "ATS3=64\rAT+CSQ@", "ATS3=64\r@\nOK@\nAT+CSQ@@\n+CSQ: 18,0@\n@\nOK@\n"},
    {"S5Edits", "ATS5=127\rATJ\x7fI\r",
     "ATS5=127\r" + OK + answer("ATJ\x7fI\r", "PiGSM Virtual VGM-1 Revision VGM1.19.0")},
    {"SRegisterOutOfRange", "ATS3=200\r", "ATS3=200\r\r\nERROR\r\n"},
    {"ModemSettings", "ATX4L1M0&C1&D2\r", "ATX4L1M0&C1&D2\r" + OK},
    {"FactoryDefaults", "ATE0V0\rAT&F\rAT\r", "ATE0V0\r0\r" + OK + "AT\r" + OK},
    // Echo off stored: Z brings it back off, whatever E1 before it said.
    {"ResetToStoredProfile", "ATE0\rAT&W\rATE1Z\rAT\r", "ATE0\r" + OK + OK + OK + OK},
    {"ShowProfile", "AT&V\r",
     "AT&V\r\r\nACTIVE PROFILE:\r\nE1 Q0 V1 X4 L0 M0 &C1 &D1\r\n"
     "S0:000 S1:000 S2:000 S3:013 S4:010 S5:008 S6:002 S7:060 S8:002 S9:006 S10:014 S11:095 S12:050\r\n"
     "+CMEE: 1\r\n+CMGF: 0\r\n" + OK},
    {"InformationTexts", "ATI1;I2;I3\r", "ATI1;I2;I3\r\r\nPiGSM Virtual\r\n\r\nVGM-1\r\n\r\nVGM1.19.0\r\n" + OK},
};
// Some rows depend on how their input is written. NulIsIgnored passes the length 8, because a
// plain literal would end at the NUL. EscapeIsNotEchoed splits its literal, since the A of AT
// would otherwise be read as a third hex digit of \x1b. In FactoryDefaults the first result is the
// bare 0 of V0; AT&F then gets no echo, because E0 still holds as it arrives, but its result is
// already the worded OK, and the last AT is echoed again.
INSTANTIATE_TEST_SUITE_P(Lines, Commands, ::testing::ValuesIn(LINES),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- 27.007: identity, errors, SIM, network, calls ----
const Exchange GENERAL[] = {
    {"Manufacturer", "AT+GMI\r", answer("AT+GMI\r", "PiGSM Virtual")},
    {"Model", "AT+GMM\r", answer("AT+GMM\r", "VGM-1")},
    {"Revision", "AT+GMR\r", answer("AT+GMR\r", "VGM1.19.0")},
    {"SerialNumber", "AT+GSN\r", answer("AT+GSN\r", "990019000000010")},
    {"Capabilities", "AT+GCAP\r", answer("AT+GCAP\r", "+GCAP: +CGSM")},
    {"Imsi", "AT+CIMI\r", answer("AT+CIMI\r", "001010000019190")},
    {"ErrorsAsWords", "AT+CMEE=0\rAT+CMGR=99\r", "AT+CMEE=0\r" + OK + "AT+CMGR=99\r\r\nERROR\r\n"},
    {"ErrorsAsText", "AT+CMEE=2\rAT+CMGR=99\rAT+CPBR=99\r",
     "AT+CMEE=2\r" + OK + "AT+CMGR=99\r\r\n+CMS ERROR: invalid memory index\r\n" +
         "AT+CPBR=99\r\r\n+CME ERROR: invalid index\r\n"},
    {"ErrorReportingRead", "AT+CMEE?\r", answer("AT+CMEE?\r", "+CMEE: 1")},
    {"ErrorReportingTest", "AT+CMEE=?\r", answer("AT+CMEE=?\r", "+CMEE: (0-2)")},
    {"CharacterSets", "AT+CSCS=?\r", answer("AT+CSCS=?\r", "+CSCS: (\"GSM\",\"IRA\",\"UCS2\",\"HEX\")")},
    {"CharacterSetRead", "AT+CSCS=\"UCS2\"\rAT+CSCS?\r", "AT+CSCS=\"UCS2\"\r" + OK + answer("AT+CSCS?\r", "+CSCS: \"UCS2\"")},
    {"UnknownCharacterSet", "AT+CSCS=\"EBCDIC\"\r", "AT+CSCS=\"EBCDIC\"\r\r\n+CME ERROR: 4\r\n"},
    {"Functionality", "AT+CFUN?\r", answer("AT+CFUN?\r", "+CFUN: 1")},
    {"FlightModeLeavesTheNetwork", "AT+CFUN=4\rAT+CREG?\r", "AT+CFUN=4\r" + OK + answer("AT+CREG?\r", "+CREG: 0,0")},
    {"PinNotNeeded", "AT+CPIN?\rAT+CPIN=\"1234\"\r", answer("AT+CPIN?\r", "+CPIN: READY") + "AT+CPIN=\"1234\"\r\r\n+CME ERROR: 3\r\n"},
    {"Battery", "AT+CBC\r", answer("AT+CBC\r", "+CBC: 0,87")},
    {"ClockSetAndRead", "AT+CCLK=\"26/12/22,10:15:00+04\"\rAT+CCLK?\r",
     "AT+CCLK=\"26/12/22,10:15:00+04\"\r" + OK + answer("AT+CCLK?\r", "+CCLK: \"26/12/22,10:15:00+04\"")},
    {"ClockBadTime", "AT+CCLK=\"26/13/22,10:15:00+04\"\r", "AT+CCLK=\"26/13/22,10:15:00+04\"\r\r\nERROR\r\n"},
    {"OperatorShort", "AT+COPS=3,1;+COPS?\r", answer("AT+COPS=3,1;+COPS?\r", "+COPS: 0,1,\"HWSIM\",0")},
    {"OperatorNumeric", "AT+COPS=3,2\rAT+COPS?\r", "AT+COPS=3,2\r" + OK + answer("AT+COPS?\r", "+COPS: 0,2,\"00101\",0")},
    {"OperatorList", "AT+COPS=?\r", answer("AT+COPS=?\r", "+COPS: (2,\"HWSIM NET\",\"HWSIM\",\"00101\",0),,(0-4),(0-2)")},
    {"Deregister", "AT+COPS=2\rAT+COPS?\r", "AT+COPS=2\r" + OK + answer("AT+COPS?\r", "+COPS: 0")},
    // The access technology of a 2G cell: GSM (0).
    {"CircuitLocationAndTechnology", "AT+CREG=2\rAT+CREG?\r",
     "AT+CREG=2\r" + OK + answer("AT+CREG?\r", "+CREG: 2,1,\"3AF2\",\"9AE1\",0")},
    {"OperatorInUcs2", "AT+CSCS=\"UCS2\";+COPS?\r",
     answer("AT+CSCS=\"UCS2\";+COPS?\r", "+COPS: 0,0,\"0048005700530049004D0020004E00450054\",0")},
    {"OperatorShortInHex", "AT+CSCS=\"HEX\";+COPS=3,1;+COPS?\r",
     answer("AT+CSCS=\"HEX\";+COPS=3,1;+COPS?\r", "+COPS: 0,1,\"485753494D\",0")},
    {"OperatorNumericStaysDigits", "AT+CSCS=\"UCS2\";+COPS=3,2;+COPS?\r",
     answer("AT+CSCS=\"UCS2\";+COPS=3,2;+COPS?\r", "+COPS: 0,2,\"00101\",0")},
    {"OperatorListInUcs2", "AT+CSCS=\"UCS2\";+COPS=?\r",
     answer("AT+CSCS=\"UCS2\";+COPS=?\r",
            "+COPS: (2,\"0048005700530049004D0020004E00450054\",\"0048005700530049004D\",\"00101\",0),,(0-4),(0-2)")},
    {"ManualSelectionInUcs2", "AT+CSCS=\"UCS2\";+COPS=1,0,\"0048005700530049004D0020004E00450054\"\r",
     "AT+CSCS=\"UCS2\";+COPS=1,0,\"0048005700530049004D0020004E00450054\"\r" + OK},
    {"ManualSelectionOfAnotherNetwork", "AT+COPS=1,2,\"26201\"\r", "AT+COPS=1,2,\"26201\"\r\r\n+CME ERROR: 30\r\n"},
    {"ManualSelectionWithTechnology", "AT+COPS=1,2,\"00101\",0\rAT+COPS=1,2,\"00101\",7\r",
     "AT+COPS=1,2,\"00101\",0\r" + OK + "AT+COPS=1,2,\"00101\",7\r\r\n+CME ERROR: 30\r\n"},
    {"ManualSelectionBadUcs2", "AT+CSCS=\"UCS2\";+COPS=1,0,\"HWSIM NET\"\r",
     "AT+CSCS=\"UCS2\";+COPS=1,0,\"HWSIM NET\"\r\r\n+CME ERROR: 25\r\n"},
    // rssi 18 is -77 dBm: RXLEV 34.
    {"ExtendedSignal", "AT+CESQ\r", answer("AT+CESQ\r", "+CESQ: 34,0,255,255,255,255")},
    {"ExtendedSignalTest", "AT+CESQ=?\r", answer("AT+CESQ=?\r", "+CESQ: (0-63,99),(0-7,99),(255),(255),(255),(255)")},
    {"ExtendedSignalInFlightMode", "AT+CFUN=4;+CESQ\r", answer("AT+CFUN=4;+CESQ\r", "+CESQ: 99,99,255,255,255,255")},
    {"ExtendedSignalRead", "AT+CESQ?\r", "AT+CESQ?\r\r\nERROR\r\n"},
    {"RadioTest", "AT+WS46=?\r", answer("AT+WS46=?\r", "+WS46: (12)")},
    {"RadioRead", "AT+WS46?\r", answer("AT+WS46?\r", "+WS46: 12")},
    {"RadioGsmOnly", "AT+WS46=12\r", "AT+WS46=12\r" + OK},
    {"RadioUtranRefused", "AT+WS46=22\r", "AT+WS46=22\r\r\n+CME ERROR: 4\r\n"},
    {"RadioOutOfRange", "AT+WS46=99\r", "AT+WS46=99\r\r\nERROR\r\n"},
    // V.250's interface commands: taken, kept, read back.
    {"FlowControlTest", "AT+IFC=?\r", answer("AT+IFC=?\r", "+IFC: (0-3),(0-2)")},
    {"FlowControlNoneAtFirst", "AT+IFC?\r", answer("AT+IFC?\r", "+IFC: 0,0")},
    {"HardwareHandshake", "AT+IFC=2,2\rAT+IFC?\r", "AT+IFC=2,2\r" + OK + answer("AT+IFC?\r", "+IFC: 2,2")},
    {"FlowControlOneWay", "AT+IFC=1\rAT+IFC?\r", "AT+IFC=1\r" + OK + answer("AT+IFC?\r", "+IFC: 1,0")},
    {"FlowControlOutOfRange", "AT+IFC=2,3\rAT+IFC?\r", "AT+IFC=2,3\r\r\nERROR\r\n" + answer("AT+IFC?\r", "+IFC: 0,0")},
    {"RateRead", "AT+IPR?\r", answer("AT+IPR?\r", "+IPR: 115200")},
    {"RateTest", "AT+IPR=?\r",
     answer("AT+IPR=?\r", "+IPR: (0,1200,2400,4800,9600,19200,38400,57600,115200),(230400)")},
    {"RateSet", "AT+IPR=9600\rAT+IPR?\r", "AT+IPR=9600\r" + OK + answer("AT+IPR?\r", "+IPR: 9600")},
    {"RateNotOffered", "AT+IPR=12345\r", "AT+IPR=12345\r\r\nERROR\r\n"},
    {"RateFixedOnly", "AT+IPR=230400;+IPR?\r", answer("AT+IPR=230400;+IPR?\r", "+IPR: 230400")},
    {"FramingRead", "AT+ICF?\r", answer("AT+ICF?\r", "+ICF: 3,3")},
    {"FramingTest", "AT+ICF=?\r", answer("AT+ICF=?\r", "+ICF: (1-6),(0-3)")},
    {"FramingSet", "AT+ICF=2,1\rAT+ICF?\r", "AT+ICF=2,1\r" + OK + answer("AT+ICF?\r", "+ICF: 2,1")},
    {"FramingOutOfRange", "AT+ICF=7\rAT+ICF=0\r", "AT+ICF=7\r\r\nERROR\r\nAT+ICF=0\r\r\nERROR\r\n"},
    {"InterfaceBackToDefaults", "AT+IFC=2,2;+IPR=9600\rATZ\rAT+IFC?;+IPR?\r",
     "AT+IFC=2,2;+IPR=9600\r" + OK + "ATZ\r" + OK + "AT+IFC?;+IPR?\r\r\n+IFC: 0,0\r\n\r\n+IPR: 115200\r\n" + OK},
    {"PacketLocation", "AT+CGREG=2;+CGREG?\r", answer("AT+CGREG=2;+CGREG?\r", "+CGREG: 2,1,\"3AF2\",\"9AE1\",0")},
    {"CallingLine", "AT+CLIP=1;+CLIP?\r", answer("AT+CLIP=1;+CLIP?\r", "+CLIP: 1,1")},
    {"CallListWhileDialling", "ATD+15551234567;\rAT+CLCC\r",
     "ATD+15551234567;\r" + OK + answer("AT+CLCC\r", "+CLCC: 1,0,2,0,0,\"+15551234567\",145")},
    {"NoCallsListed", "AT+CLCC\r", "AT+CLCC\r" + OK},
    {"DialModifiers", "ATDT+1555,123;\rAT+CLCC\r",
     "ATDT+1555,123;\r" + OK + answer("AT+CLCC\r", "+CLCC: 1,0,2,0,0,\"+1555123\",145")},
    {"TonesNotBeforeTheAnswer", "ATD123;\rAT+VTS=1,2,\"#\"\r", "ATD123;\r" + OK + "AT+VTS=1,2,\"#\"\r\r\n+CME ERROR: 3\r\n"},
    {"TonesWithoutACall", "AT+VTS=1\r", "AT+VTS=1\r\r\n+CME ERROR: 3\r\n"},
    {"AnswerWithoutACall", "ATA\r", "ATA\r\r\nNO CARRIER\r\n"},
    {"RingReportsTest", "AT+CRC=?;+CRC?\r", "AT+CRC=?;+CRC?\r\r\n+CRC: (0,1)\r\n\r\n+CRC: 0\r\n" + OK},
    {"Balance", "AT+CUSD=1,\"*100#\",15\r",
     "AT+CUSD=1,\"*100#\",15\r" + OK + "\r\n+CUSD: 0,\"Your balance is 12.34 HWC\",15\r\n"},
    {"UssdNotKnown", "AT+CUSD=1,\"hello\"\r", "AT+CUSD=1,\"hello\"\r" + OK + "\r\n+CUSD: 4\r\n"},
    {"UssdRead", "AT+CUSD=1\rAT+CUSD?\r", "AT+CUSD=1\r" + OK + answer("AT+CUSD?\r", "+CUSD: 1")},
};
// Which error a row expects depends on the fault. A value outside the range gives plain ERROR
// (+WS46=99), while a known value that this module does not offer gives a code (+WS46=22, code 4).
// Text follows the character set but digits do not: HWSIM becomes 485753494D in HEX, and 00101
// stays as it is. The signal row converts rssi 18 as -113 + 2 * 18 = -77 dBm, and RXLEV counts 1
// dB steps from -110 dBm, which gives 34.
INSTANTIATE_TEST_SUITE_P(General, Commands, ::testing::ValuesIn(GENERAL),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- 27.005: message service, text mode; 27.007: the phone book ----
const std::string STORED_1 = "\"+15551230001\",\"\",\"24/05/01,09:30:00+08\"";
// STORED_1 has to stay above this table: objects at file scope are initialised in the order they
// are written, and the rows join that string into their expected text. It holds the fields that
// the read and list rows share: sender, empty name and time stamp. What follows it differs: with
// +CSDH=1 the read adds eight fields and the list two, both ending in 11, the length of "Hello
// there".
const Exchange MESSAGES[] = {
    {"Service", "AT+CSMS?\r", answer("AT+CSMS?\r", "+CSMS: 0,1,1,1")},
    {"ServiceSet", "AT+CSMS=1\r", answer("AT+CSMS=1\r", "+CSMS: 1,1,1")},
    {"ServiceTest", "AT+CSMS=?\r", answer("AT+CSMS=?\r", "+CSMS: (0,1)")},
    {"Centre", "AT+CSCA?\r", answer("AT+CSCA?\r", "+CSCA: \"+15550000000\",145")},
    {"CentreSet", "AT+CSCA=\"447700900999\",145\rAT+CSCA?\r",
     "AT+CSCA=\"447700900999\",145\r" + OK + answer("AT+CSCA?\r", "+CSCA: \"+447700900999\",145")},
    {"TextParameters", "AT+CSMP?\r", answer("AT+CSMP?\r", "+CSMP: 17,167,0,0")},
    {"TextParametersSet", "AT+CSMP=17,11,0,8;+CSMP?\r", answer("AT+CSMP=17,11,0,8;+CSMP?\r", "+CSMP: 17,11,0,8")},
    {"TextParametersCompressed", "AT+CSMP=17,167,0,32\r", "AT+CSMP=17,167,0,32\r\r\n+CMS ERROR: 305\r\n"},
    {"Indications", "AT+CNMI?\r", answer("AT+CNMI?\r", "+CNMI: 2,1,0,0,0")},
    {"IndicationsSet", "AT+CNMI=2,2,0,1,0;+CNMI?\r", answer("AT+CNMI=2,2,0,1,0;+CNMI?\r", "+CNMI: 2,2,0,1,0")},
    {"IndicationsTest", "AT+CNMI=?\r", answer("AT+CNMI=?\r", "+CNMI: (0-3),(0-3),(0,2),(0-2),(0,1)")},
    {"StorageFull", "AT+CPMS=\"SM\",\"SM\",\"SM\"\r",
     answer("AT+CPMS=\"SM\",\"SM\",\"SM\"\r", "+CPMS: 2,30,2,30,2,30")},
    {"StorageRead", "AT+CPMS?\r", answer("AT+CPMS?\r", "+CPMS: \"SM\",2,30,\"SM\",2,30,\"SM\",2,30")},
    {"StorageTest", "AT+CPMS=?\r", answer("AT+CPMS=?\r", "+CPMS: (\"SM\"),(\"SM\"),(\"SM\")")},
    {"TextModeRead", "AT+CMGF=1;+CMGR=1\r",
     "AT+CMGF=1;+CMGR=1\r\r\n+CMGR: \"REC UNREAD\"," + STORED_1 + "\r\nHello there\r\n" + OK},
    {"TextModeHeaders", "AT+CMGF=1;+CSDH=1;+CMGR=1\r",
     "AT+CMGF=1;+CSDH=1;+CMGR=1\r\r\n+CMGR: \"REC UNREAD\"," + STORED_1 +
         ",145,4,0,0,\"+15550000000\",145,11\r\nHello there\r\n" + OK},
    {"TextModeListHeaders", "AT+CMGF=1;+CSDH=1;+CMGL=\"REC UNREAD\"\r",
     "AT+CMGF=1;+CSDH=1;+CMGL=\"REC UNREAD\"\r\r\n+CMGL: 1,\"REC UNREAD\"," + STORED_1 +
         ",145,11\r\nHello there\r\n" + OK},
    {"TextModeInUcs2", "AT+CMGF=1;+CSCS=\"UCS2\";+CMGR=1\r",
     "AT+CMGF=1;+CSCS=\"UCS2\";+CMGR=1\r\r\n+CMGR: \"REC UNREAD\","
     "\"002B00310035003500350031003200330030003000300031\",\"\",\"24/05/01,09:30:00+08\"\r\n"
     "00480065006C006C006F002000740068006500720065\r\n" + OK},
    {"TextModeBadNumber", "AT+CMGF=1;+CMGS=\"12a\"\r", "AT+CMGF=1;+CMGS=\"12a\"\r\r\n+CMS ERROR: 305\r\n"},
    {"PhonebookStorage", "AT+CPBS?\r", answer("AT+CPBS?\r", "+CPBS: \"SM\",2,50")},
    {"PhonebookTest", "AT+CPBR=?\r", answer("AT+CPBR=?\r", "+CPBR: (1-50),40,14")},
    {"PhonebookRead", "AT+CPBR=1,10\r",
     "AT+CPBR=1,10\r\r\n+CPBR: 1,\"+15550100100\",145,\"Voicemail\"\r\n+CPBR: 2,\"*100#\",129,\"Balance\"\r\n" + OK},
    {"PhonebookWriteFirstFree", "AT+CPBW=,\"+447700900123\",145,\"Ann\"\rAT+CPBR=3\r",
     "AT+CPBW=,\"+447700900123\",145,\"Ann\"\r" + OK + answer("AT+CPBR=3\r", "+CPBR: 3,\"+447700900123\",145,\"Ann\"")},
    // The number stays digits in any character set; the name follows it.
    {"PhonebookReadInUcs2", "AT+CSCS=\"UCS2\"\rAT+CPBR=1\r",
     "AT+CSCS=\"UCS2\"\r" + OK +
         answer("AT+CPBR=1\r", "+CPBR: 1,\"+15550100100\",145,\"0056006F006900630065006D00610069006C\"")},
    {"PhonebookWriteInUcs2", "AT+CSCS=\"UCS2\";+CPBW=7,\"+4477\",145,\"00C5006E006E\";+CSCS=\"IRA\";+CPBR=7\r",
     answer("AT+CSCS=\"UCS2\";+CPBW=7,\"+4477\",145,\"00C5006E006E\";+CSCS=\"IRA\";+CPBR=7\r",
            "+CPBR: 7,\"+4477\",145,\"?nn\"")},
    {"PhonebookNumberInHexRefused", "AT+CSCS=\"UCS2\";+CPBW=7,\"002B0034\"\r",
     "AT+CSCS=\"UCS2\";+CPBW=7,\"002B0034\"\r\r\n+CME ERROR: 27\r\n"},
    {"PhonebookDelete", "AT+CPBW=1\rAT+CPBR=1\r", "AT+CPBW=1\r" + OK + "AT+CPBR=1\r" + OK},
    {"PhonebookNameTooLong", "AT+CPBW=5,\"123\",129,\"A name far too long\"\r",
     "AT+CPBW=5,\"123\",129,\"A name far too long\"\r\r\n+CME ERROR: 24\r\n"},
};
// In UCS2 each character takes four hex digits, so the 11 characters of "Hello there" come back as
// 44 digits. A phone book number stays in digits even then, which is why 002B0034 is refused with
// 27. The name written as 00C5006E006E is read back in IRA as ?nn, since that set has no letter
// for 00C5. Names hold up to 14 characters, as +CPBR=? says, so the one of 19 gets error 24. +CSCA
// gains a plus on reading because type 145 marks an international number.
INSTANTIATE_TEST_SUITE_P(Messages, Commands, ::testing::ValuesIn(MESSAGES),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- a call coming in ----

TEST_F(ClockedModule, IncomingCallRingsUntilAnswered) {
  make(hwsim::up_and_registered());
  module_->ring("+447700900123");
  // The first ring comes at once and not after a full ring period, so 10 ms are enough to see it.
  EXPECT_EQ(run_ms(10), "\r\nRING\r\n");
  // Direction 1 and state 4: a call coming in that has not been answered. After ATA the same line
  // is expected with state 0.
  EXPECT_EQ(talk("AT+CLCC\r"), answer("AT+CLCC\r", "+CLCC: 1,1,4,0,0,\"+447700900123\",145"));
  // Both settings are made while the call is already ringing and take effect from the next ring.
  // The 3000 ms hold exactly one: +CRC=1 turns RING into +CRING: VOICE, and +CLIP=1 adds the
  // caller's number after it.
  EXPECT_EQ(talk("AT+CLIP=1;+CRC=1\r", 3000),
            "AT+CLIP=1;+CRC=1\r" + OK + "\r\n+CRING: VOICE\r\n\r\n+CLIP: \"+447700900123\",145,\"\",0,\"\",0\r\n");
  EXPECT_EQ(talk("ATA\r"), "ATA\r" + OK);
  EXPECT_TRUE(module_->call_active());
  // Twice the 3000 ms that brought a ring above, so a ring timer left running after ATA would show
  // here.
  EXPECT_EQ(run_ms(6000), "") << "no more rings once answered";
  EXPECT_EQ(talk("AT+CLCC\r"), answer("AT+CLCC\r", "+CLCC: 1,1,0,0,0,\"+447700900123\",145"));
  // Hanging up from this side gives just the OK; NO CARRIER is kept for calls that the other side
  // ends.
  EXPECT_EQ(talk("ATH\r"), "ATH\r" + OK);
  EXPECT_FALSE(module_->call_active());
}

TEST_F(ClockedModule, IncomingCallRefusedOrGivenUp) {
  make(hwsim::up_and_registered());
  module_->ring("5551234");
  // Reads away the first RING, so that the comparison after it holds the answer to +CHUP alone.
  run_ms(10);
  EXPECT_EQ(talk("AT+CHUP\r"), "AT+CHUP\r" + OK);
  // No NO CARRIER either: a call refused from this side ends with the OK of +CHUP.
  EXPECT_EQ(run_ms(6000), "") << "refused: the ringing stops";
  module_->ring("5551234");
  // Nobody answers this time, and 31 seconds are long enough for the caller to give up after ten
  // rings.
  std::string rings = run_ms(31000);
  size_t count = 0;
  // Starting again at at + 1 moves past the match just found, so each RING is counted once.
  for (size_t at = rings.find("RING"); at != std::string::npos; at = rings.find("RING", at + 1)) ++count;
  EXPECT_EQ(count, 10u);
  // 14 is the length of the expected ending: ten characters of NO CARRIER and two line ends of two
  // bytes. Looking at the tail alone shows that no ring follows it.
  EXPECT_EQ(rings.substr(rings.size() - 14), "\r\nNO CARRIER\r\n") << "the caller gave up";
  // The call that was given up is gone, so ATA finds nothing to answer.
  EXPECT_EQ(talk("ATA\r"), "ATA\r\r\nNO CARRIER\r\n");
  module_->ring("5551234");
  run_ms(10);
  // Here the caller hangs up while the phone still rings, long before giving up by itself. The
  // RING has been read by the run before, which leaves NO CARRIER alone to compare.
  module_->hang_up_remote();
  EXPECT_EQ(run_ms(50), "\r\nNO CARRIER\r\n");
}

// ---- the SIM's PIN ----

TEST_F(ClockedModule, SimAsksForItsPinAndBlocksAfterThreeWrongOnes) {
  ModemSettings s = hwsim::up_and_registered();
  // Made switched off, so that the power key starts it and its reports can be read from the first
  // one. A module made already powered would not show them.
  s.powered = false;
  s.pin = "1234";
  make(s);
  press_key(1000);
  // +CPIN: SIM PIN stands where READY would be, and SMS Ready is missing: the messages wait for
  // the SIM to be unlocked.
  EXPECT_EQ(run_ms(6000), "\r\nRDY\r\n\r\n+CFUN: 1\r\n\r\n+CPIN: SIM PIN\r\n\r\nCall Ready\r\n");
  EXPECT_EQ(talk("AT+CPIN?\r"), answer("AT+CPIN?\r", "+CPIN: SIM PIN"));
  // 11 says that the SIM wants its PIN. The IMSI is kept on the SIM, so the same command works
  // once the PIN has been given.
  EXPECT_EQ(talk("AT+CIMI\r"), "AT+CIMI\r\r\n+CME ERROR: 11\r\n");
  EXPECT_EQ(talk("AT+CREG?\r"), answer("AT+CREG?\r", "+CREG: 0,0")) << "no network before the PIN";
  // The OK answers the command, while READY and SMS Ready follow on their own a little later. The
  // 5000 ms let them arrive inside this comparison instead of turning up in the next one.
  EXPECT_EQ(talk("AT+CPIN=\"1234\"\r", 5000),
            "AT+CPIN=\"1234\"\r" + OK + "\r\n+CPIN: READY\r\n\r\nSMS Ready\r\n");
  EXPECT_EQ(talk("AT+CIMI\r"), answer("AT+CIMI\r", "001010000019190"));

  // Asked again after the next power-on; three wrong tries ask for the PUK.
  press_key(1000);
  // The press before this line switches the module off and the one after it switches it on again;
  // the pause keeps the two apart. The power cycle is what locks the SIM again after the PIN was
  // accepted above.
  run_ms(100);
  press_key(1000);
  // Lets the start-up finish and drops its reports, which would otherwise stand before the first
  // answer in the loop.
  run_ms(6000);
  // The third wrong PIN gets the same 16 as the first two. That the SIM is now blocked shows only
  // in the query that follows.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(talk("AT+CPIN=\"0000\"\r"), "AT+CPIN=\"0000\"\r\r\n+CME ERROR: 16\r\n");
  EXPECT_EQ(talk("AT+CPIN?\r"), answer("AT+CPIN?\r", "+CPIN: SIM PUK"));
  // This is the right PIN, but it no longer helps: 12 asks for the PUK whatever PIN is given.
  EXPECT_EQ(talk("AT+CPIN=\"1234\"\r"), "AT+CPIN=\"1234\"\r\r\n+CME ERROR: 12\r\n");
  // With two strings the first is the PUK and the second the new PIN. This unblocks the SIM and
  // unlocks it in the same step, so READY and SMS Ready follow as after a plain PIN.
  EXPECT_EQ(talk("AT+CPIN=\"12345678\",\"4321\"\r", 5000),
            "AT+CPIN=\"12345678\",\"4321\"\r" + OK + "\r\n+CPIN: READY\r\n\r\nSMS Ready\r\n");
  EXPECT_EQ(talk("AT+CPIN?\r"), answer("AT+CPIN?\r", "+CPIN: READY"));
}

TEST_F(ClockedModule, RestartByCfunComesUpAsAtPowerOn) {
  make(hwsim::up_and_registered());
  // The second 1 of +CFUN=1,1 asks for the restart. ATE0 goes first so that the change of echo can
  // be checked at the end; it already holds for the second line, which is why two OKs stand
  // together. The 100 ms end before the start-up reports begin.
  EXPECT_EQ(talk("ATE0\rAT+CFUN=1,1\r", 100), "ATE0\r" + OK + OK);
  // This SIM has no PIN, so the sequence runs through to SMS Ready, unlike the locked start in the
  // test above, which stops at Call Ready.
  EXPECT_EQ(run_ms(6000), "\r\nRDY\r\n\r\n+CFUN: 1\r\n\r\n+CPIN: READY\r\n\r\nCall Ready\r\n\r\nSMS Ready\r\n");
  // The echo of AT shows that the restart dropped ATE0: the setting had not been stored with &W.
  EXPECT_EQ(talk("AT\r"), "AT\r" + OK) << "echo back on, as after power-on";
}

}  // namespace
