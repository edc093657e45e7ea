// The SIM's files and codes on the virtual module: the codings of TS 51.011
// (10) worked by hand from its tables, the status words of its 9.4, and the
// AT commands of TS 27.007 on them (+CRSM, +CCID, +CNUM, +CPINR, +CLCK,
// +CPWD).
#include <gtest/gtest.h>

#include <string>

#include "sim/modem/sms/gsm_alphabet.h"
#include "sim/modem/sim_card/sim_files.h"
#include "tests/sim/clocked_module.h"
#include "tests/sim/module_exchange.h"

namespace {

using hwsim::ClockedModule;
using moduletest::Exchange;
using moduletest::OK;
using moduletest::answer;
using moduletest::cme;
namespace gsm = hwsim::gsm;

// Expectations are written in upper-case hex, two digits an octet, so a field of n octets compares
// against 2n characters.
std::string hex(const std::string& octets) { return gsm::to_hex(octets); }

// Each field is checked at its full, fixed width, since a record's later fields lie at offsets
// counted from it. The length octet counts the TON/NPI octet and the used digit octets but not the
// padding: eleven digits take six octets, giving 07, and the 24 ones cut to 20 digits take ten,
// giving 0B. The '+' is not stored; it shows only in the type, 145 being 0x91.
TEST(SimCodings, FieldsAsTheFileTablesGiveThem) {
  // Swapped nibbles, '*' A and '#' B, an odd digit padded with F.
  EXPECT_EQ(hex(hwsim::bcd_digits("8900101000001919001")), "980001010000919100F1");
  // Four characters fill two octets, so no F is added: '*' and 2 give 2A, 1 and '#' give B1.
  EXPECT_EQ(hex(hwsim::bcd_digits("*21#")), "2AB1");
  // Length of TON/NPI and digits, TON/NPI, ten octets of digits.
  EXPECT_EQ(hex(hwsim::dialling_number("+15550100100", 145)), "07915155100001F0FFFFFFFF");
  // Five characters take three octets, which with the type makes a length of 04. The last octet is
  // FB: '#' in the low nibble, the pad in the high one.
  EXPECT_EQ(hex(hwsim::dialling_number("*100#", 129)), "04811A00FBFFFFFFFFFFFFFF");
  // Without digits the length and the type are FF as well, so the 129 passed in leaves no trace
  // and the field reads as unused.
  EXPECT_EQ(hex(hwsim::dialling_number("", 129)), "FFFFFFFFFFFFFFFFFFFFFFFF");
  // Longer than a record holds without an extension record: cut at 20.
  EXPECT_EQ(hex(hwsim::dialling_number(std::string(24, '1'), 129)), "0B8111111111111111111111");
  // Alpha: the default alphabet unpacked, or 0x80 and UCS2.
  EXPECT_EQ(hex(hwsim::alpha_field("Ann", 6)), "416E6EFFFFFF");
  // Two UTF-8 bytes become the single octet 0E, so three letters take three of the six octets.
  EXPECT_EQ(hex(hwsim::alpha_field("\xc3\x85se", 6)), "0E7365FFFFFF");  // Å is in the alphabet
  // One letter takes three octets here: the 80 marker, then 0416 with the high octet first.
  EXPECT_EQ(hex(hwsim::alpha_field("\xd0\x96", 6)), "800416FFFFFF");     // Ж is not
  // A name longer than the field is cut to its width, with no end mark: four octets hold "Voic".
  EXPECT_EQ(hex(hwsim::alpha_field("Voicemail box", 4)), "566F6963");
}


// Builds the whole expected output, echo included, so args must repeat what was sent character for
// character. They are the instruction, file id, P1, P2 and P3. P1 and P2 are an offset for 176
// (read binary), and a record number and mode for 178 (read record), where 4 is the absolute mode.
// The result starts with the two status octets in decimal: 144,0 is 90 00, and 103,2 is 67 02, as
// when four octets are asked for at offset 8 of the ten-octet ICCID file.
std::string crsm(const std::string& args, const std::string& result) {
  return answer("AT+CRSM=" + args + "\r", "+CRSM: " + result);
}

// Fourteen octets of FF, a blank name. With the fourteen octets of the number part it makes the
// 28-octet record (1C in the response), and fifty such records make the phone book's size of 0578,
// 1400 octets. It must stay above EXCHANGES, whose initialisation uses it.
const std::string FF14 = std::string(28, 'F');

// Runs one row of EXCHANGES per test: a name, the bytes sent and all that must come back.
class SimCommands : public ClockedModule, public ::testing::WithParamInterface<Exchange> {};

// The module is made anew for each row, so a PIN try used up or a lock switched on in one row
// cannot change another. A row whose commands depend on each other therefore sends them all in its
// one input.
TEST_P(SimCommands, AnswerAsTheStandardsSay) {
  make(hwsim::up_and_registered());
  EXPECT_EQ(talk(GetParam().input, 2000), GetParam().expected);
}

// File ids in decimal, as +CRSM takes them: 2FE2 12258, 6F07 28423, 6FAD
// 28589, 6F46 28486, 6FAE 28590, 6F38 28472, 6F40 28480, 6F42 28482, 6F3A
// 28474, 7F20 32544, 6FB7 28599, 6F3E 28478, 6F3F 28479.
const Exchange EXCHANGES[] = {
    // The emergency codes 112 and 911, three octets each.
    {"EmergencyCodesRead", "AT+CRSM=176,28599,0,0,6\r", crsm("176,28599,0,0,6", "144,0,\"11F2FF19F1FF\"")},
    // Read always, updated by the issuer (ADM): TS 51.011 10.3.27.
    {"EmergencyCodesResponse", "AT+CRSM=192,28599\r", crsm("192,28599", "144,0,\"000000066FB7040004FF4401020000\"")},
    {"GroupIdentifier1", "AT+CRSM=176,28478,0,0,4\r", crsm("176,28478,0,0,4", "144,0,\"4857FFFF\"")},
    {"GroupIdentifier2", "AT+CRSM=176,28479,0,0,4\r", crsm("176,28479,0,0,4", "144,0,\"FFFFFFFF\"")},
    // Read behind the PIN (CHV1), updated by the issuer: 10.3.20.
    {"GroupIdentifierResponse", "AT+CRSM=192,28478\r", crsm("192,28478", "144,0,\"000000046F3E040014FF4401020000\"")},
    {"IccidRead", "AT+CRSM=176,12258,0,0,10\r", crsm("176,12258,0,0,10", "144,0,\"980001010000919100F1\"")},
    {"IccidResponse", "AT+CRSM=192,12258\r", crsm("192,12258", "144,0,\"0000000A2FE204000FFF4401020000\"")},
    {"ImsiRead", "AT+CRSM=176,28423,0,0,9\r", crsm("176,28423,0,0,9", "144,0,\"080910100000101909\"")},
    {"AdministrativeDataGivesTwoDigitMnc", "AT+CRSM=176,28589,0,0,4\r", crsm("176,28589,0,0,4", "144,0,\"00000002\"")},
    {"ServiceProviderName", "AT+CRSM=176,28486,0,0,17\r",
     crsm("176,28486,0,0,17", "144,0,\"01485753494D" + std::string(22, 'F') + "\"")},
    {"Phase", "AT+CRSM=176,28590,0,0,1\r", crsm("176,28590,0,0,1", "144,0,\"02\"")},
    {"ServiceTable", "AT+CRSM=176,28472,0,0,5\r", crsm("176,28472,0,0,5", "144,0,\"CF00C3F003\"")},
    {"OwnNumberRecord", "AT+CRSM=178,28480,1,4,28\r",
     crsm("178,28480,1,4,28", "144,0,\"" + FF14 + "07915155001019F9FFFFFFFFFFFF\"")},
    {"OwnNumberResponse", "AT+CRSM=192,28480\r", crsm("192,28480", "144,0,\"0000001C6F40040011FF440102011C\"")},
    {"ServiceCentreParameters", "AT+CRSM=178,28482,1,4,40\r",
     crsm("178,28482,1,4,40", "144,0,\"" + std::string(24, 'F') + "E1" + std::string(24, 'F') +
                                  "07915155000000F0FFFFFFFF0000A7\"")},
    {"PhoneBookRecord", "AT+CRSM=178,28474,1,4,28\r",
     crsm("178,28474,1,4,28", "144,0,\"566F6963656D61696CFFFFFFFFFF07915155100001F0FFFFFFFFFFFF\"")},
    {"PhoneBookEmptyRecord", "AT+CRSM=178,28474,3,4,28\r", crsm("178,28474,3,4,28", "144,0,\"" + std::string(56, 'F') + "\"")},
    {"PhoneBookResponseHoldsFiftyRecords", "AT+CRSM=192,28474\r",
     crsm("192,28474", "144,0,\"000005786F3A040011FF440102011C\"")},
    {"ReadPartOfAFile", "AT+CRSM=176,12258,0,8,2\r", crsm("176,12258,0,8,2", "144,0,\"00F1\"")},
    {"ResponseCutToP3", "AT+CRSM=192,12258,0,0,4\r", crsm("192,12258,0,0,4", "144,0,\"0000000A\"")},
    {"StatusOfTheGsmDirectory", "AT+CRSM=242\r",
     crsm("242", "144,0,\"000000007F200200000000000A800008040083" "8A838A\"")},
    // Status words of a SIM
    {"FileNotFound", "AT+CRSM=176,28511,0,0,1\r", crsm("176,28511,0,0,1", "148,4")},
    {"OffsetBeyondTheFile", "AT+CRSM=176,12258,0,10,1\r", crsm("176,12258,0,10,1", "107,0")},
    {"LengthBeyondTheFileGivesWhatIsLeft", "AT+CRSM=176,12258,0,8,4\r", crsm("176,12258,0,8,4", "103,2")},
    {"BinaryReadOfARecordFile", "AT+CRSM=176,28474,0,0,28\r", crsm("176,28474,0,0,28", "148,8")},
    {"RecordReadOfABinaryFile", "AT+CRSM=178,12258,1,4,10\r", crsm("178,12258,1,4,10", "148,8")},
    {"NoSuchRecord", "AT+CRSM=178,28474,51,4,28\r", crsm("178,28474,51,4,28", "148,2")},
    {"RecordLengthWrongGivesTheRightOne", "AT+CRSM=178,28474,1,4,20\r", crsm("178,28474,1,4,20", "103,28")},
    {"UpdateNotAllowed", "AT+CRSM=214,28486,0,0,1,\"00\"\r", crsm("214,28486,0,0,1,\"00\"", "152,4")},
    {"UnknownInstruction", "AT+CRSM=162,28474,0,0,0\r", crsm("162,28474,0,0,0", "109,0")},
    {"ReadWithoutParameters", "AT+CRSM=176,12258\r", "AT+CRSM=176,12258\r\r\nERROR\r\n"},
    {"ParameterBeyondAnOctet", "AT+CRSM=176,12258,256,0,1\r", "AT+CRSM=176,12258,256,0,1\r\r\nERROR\r\n"},
    // Identity and number
    {"CardIdentity", "AT+CCID\r", answer("AT+CCID\r", "+CCID: 8900101000001919001")},
    {"OwnNumber", "AT+CNUM\r", answer("AT+CNUM\r", "+CNUM: \"\",\"+15550001919\",145")},
    // Codes
    {"TriesLeftOfEveryCode", "AT+CPINR\r",
     answer("AT+CPINR\r", "+CPINR: SIM PIN,3,3\r\n+CPINR: SIM PUK,10,10\r\n+CPINR: SIM PIN2,3,3\r\n+CPINR: SIM PUK2,10,10")},
    {"TriesLeftByWildcard", "AT+CPINR=\"SIM PUK*\"\r",
     answer("AT+CPINR=\"SIM PUK*\"\r", "+CPINR: SIM PUK,10,10\r\n+CPINR: SIM PUK2,10,10")},
    {"TriesLeftOfNoSuchCode", "AT+CPINR=\"PH-SIM PIN\"\r", cme("AT+CPINR=\"PH-SIM PIN\"\r", 50)},
    {"LockTest", "AT+CLCK=?\r",
     answer("AT+CLCK=?\r", "+CLCK: (\"SC\",\"AO\",\"OI\",\"OX\",\"AI\",\"IR\",\"AB\",\"AG\",\"AC\")")},
    {"SimLockQuery", "AT+CLCK=\"SC\",2\r", answer("AT+CLCK=\"SC\",2\r", "+CLCK: 0")},
    {"SimLockOnNeedsThePin", "AT+CLCK=\"SC\",1,\"1111\"\rAT+CPINR=\"SIM PIN\"\rAT+CLCK=\"SC\",1,\"0000\"\rAT+CLCK=\"SC\",2\r",
     cme("AT+CLCK=\"SC\",1,\"1111\"\r", 16) + answer("AT+CPINR=\"SIM PIN\"\r", "+CPINR: SIM PIN,2,3") +
         "AT+CLCK=\"SC\",1,\"0000\"\r" + OK + answer("AT+CLCK=\"SC\",2\r", "+CLCK: 1")},
    {"BarringIsNotInTheNetwork", "AT+CLCK=\"AO\",2\rAT+CPWD=\"AB\",\"0000\",\"1234\"\r",
     cme("AT+CLCK=\"AO\",2\r", 3) + cme("AT+CPWD=\"AB\",\"0000\",\"1234\"\r", 3)},
    {"OtherFacilitiesNotSupported", "AT+CLCK=\"FD\",2\r", cme("AT+CLCK=\"FD\",2\r", 4)},
    {"PasswordChangeNeedsTheCheckOn", "AT+CPWD=\"SC\",\"0000\",\"1234\"\r", cme("AT+CPWD=\"SC\",\"0000\",\"1234\"\r", 3)},
    {"PasswordTest", "AT+CPWD=?\r",
     answer("AT+CPWD=?\r", "+CPWD: (\"SC\",8),(\"AO\",4),(\"OI\",4),(\"OX\",4),(\"AI\",4),(\"IR\",4),(\"AB\",4),(\"AG\",4),(\"AC\",4)")},
};
// The row's name becomes the end of the test's name, as in
// Sim/SimCommands.AnswerAsTheStandardsSay/IccidRead. GoogleTest wants these unique and made of
// letters and digits only.
INSTANTIATE_TEST_SUITE_P(Sim, SimCommands, ::testing::ValuesIn(EXCHANGES),
                         [](const auto& info) { return std::string(info.param.name); });

// For tests that choose their own settings or carry the SIM's state from one command to the next.
class SimCodes : public ClockedModule {};

// Before the PIN: files behind CHV1 answer 98 04, the ICCID is there.
TEST_F(SimCodes, FilesBehindThePinWaitForIt) {
  hwsim::ModemSettings s = hwsim::up_and_registered();
  // A PIN in the settings also turns the check on: +CLCK reports 1 at the end of this test, where
  // the default settings report 0.
  s.pin = "2468";
  make(s);
  EXPECT_EQ(talk("AT+CRSM=176,28423,0,0,9\r"), crsm("176,28423,0,0,9", "152,4"));
  EXPECT_EQ(talk("AT+CRSM=176,28478,0,0,4\r"), crsm("176,28478,0,0,4", "152,4")) << "GID1";
  EXPECT_EQ(talk("AT+CRSM=176,12258,0,0,10\r"), crsm("176,12258,0,0,10", "144,0,\"980001010000919100F1\""));
  EXPECT_EQ(talk("AT+CRSM=176,28599,0,0,6\r"), crsm("176,28599,0,0,6", "144,0,\"11F2FF19F1FF\""))
      << "the emergency codes without the PIN";
  // +CRSM hands on the card's refusal as status words, but +CNUM and +CLCK fail as commands, with
  // error 11 (SIM PIN required).
  EXPECT_EQ(talk("AT+CNUM\r"), cme("AT+CNUM\r", 11));
  EXPECT_EQ(talk("AT+CLCK=\"SC\",2\r"), cme("AT+CLCK=\"SC\",2\r", 11));
  talk("AT+CPIN=\"2468\"\r", 500);
  // After the length 08 the nibbles are swapped, and the first one, 9, is no digit but the parity
  // and identity type. The rest reads 001010000019190.
  EXPECT_EQ(talk("AT+CRSM=176,28423,0,0,9\r"), crsm("176,28423,0,0,9", "144,0,\"080910100000101909\""));
  EXPECT_EQ(talk("AT+CLCK=\"SC\",2\r"), answer("AT+CLCK=\"SC\",2\r", "+CLCK: 1"));
}

// A PIN check turned on is asked for at the next power-on; a changed PIN
// is the one asked; off again, the SIM opens by itself.
TEST_F(SimCodes, LockAndNewPinOutliveAPowerCycle) {
  make(hwsim::up_and_registered());
  EXPECT_EQ(talk("AT+CLCK=\"SC\",1,\"0000\"\r"), "AT+CLCK=\"SC\",1,\"0000\"\r" + OK);
  // The old PIN is right, so the error 50 (incorrect parameters) can only come from the new one,
  // which is too short.
  EXPECT_EQ(talk("AT+CPWD=\"SC\",\"0000\",\"12\"\r"), cme("AT+CPWD=\"SC\",\"0000\",\"12\"\r", 50));
  EXPECT_EQ(talk("AT+CPWD=\"SC\",\"0001\",\"4321\"\r"), cme("AT+CPWD=\"SC\",\"0001\",\"4321\"\r", 16));
  EXPECT_EQ(talk("AT+CPWD=\"SC\",\"0000\",\"4321\"\r"), "AT+CPWD=\"SC\",\"0000\",\"4321\"\r" + OK);
  // The same module is switched off and on. Calling make() again would start from the settings and
  // lose the lock and the new PIN.
  module_->set_power(false);
  module_->set_power(true);
  EXPECT_EQ(talk("AT+CPIN?\r"), answer("AT+CPIN?\r", "+CPIN: SIM PIN"));
  EXPECT_EQ(talk("AT+CPIN=\"0000\"\r"), cme("AT+CPIN=\"0000\"\r", 16));
  // Two tries are left, not one: the wrong 0001 given to +CPWD stopped counting once the right PIN
  // followed.
  EXPECT_EQ(talk("AT+CPINR=\"SIM PIN\"\r"), answer("AT+CPINR=\"SIM PIN\"\r", "+CPINR: SIM PIN,2,3"));
  // Only the first 21 characters, the echo and OK, are compared, which leaves open what the module
  // sends after the SIM opens.
  EXPECT_EQ(talk("AT+CPIN=\"4321\"\r", 500).substr(0, 21), "AT+CPIN=\"4321\"\r\r\nOK\r\n");
  EXPECT_EQ(talk("AT+CLCK=\"SC\",0,\"4321\"\r"), "AT+CLCK=\"SC\",0,\"4321\"\r" + OK);
  module_->set_power(false);
  module_->set_power(true);
  EXPECT_EQ(talk("AT+CPIN?\r"), answer("AT+CPIN?\r", "+CPIN: READY"));
}

// Three wrong PINs in +CLCK block the SIM as at +CPIN.
TEST_F(SimCodes, WrongPinsInTheLockBlockTheSim) {
  make(hwsim::up_and_registered());
  // Wrong PINs count although the check is off. These two use up two of the three tries.
  for (int i = 0; i < 2; ++i) talk("AT+CLCK=\"SC\",1,\"9999\"\r");
  // The try that brings the count to zero already answers 12 (SIM PUK required) instead of 16
  // (incorrect password).
  EXPECT_EQ(talk("AT+CLCK=\"SC\",1,\"9999\"\r"), cme("AT+CLCK=\"SC\",1,\"9999\"\r", 12));
  EXPECT_EQ(talk("AT+CPIN?\r"), answer("AT+CPIN?\r", "+CPIN: SIM PUK"));
  // The wildcard matches all four codes and shows that only the PIN's own count fell.
  EXPECT_EQ(talk("AT+CPINR=\"SIM P*\"\r"),
            answer("AT+CPINR=\"SIM P*\"\r", "+CPINR: SIM PIN,0,3\r\n+CPINR: SIM PUK,10,10\r\n"
                                            "+CPINR: SIM PIN2,3,3\r\n+CPINR: SIM PUK2,10,10"));
}

TEST_F(SimCodes, SettableIdentityAndNoSim) {
  hwsim::ModemSettings s = hwsim::up_and_registered();
  // Twenty digits fill the ten octets, so the file ends in 09 with no F, unlike the default's
  // nineteen digits ending in F1.
  s.iccid = "89441000301234567890";
  s.own_number = "";
  s.provider = "";
  make(s);
  EXPECT_EQ(talk("AT+CCID\r"), answer("AT+CCID\r", "+CCID: 89441000301234567890"));
  EXPECT_EQ(talk("AT+CRSM=176,12258,0,0,10\r"), crsm("176,12258,0,0,10", "144,0,\"98440100032143658709\""));
  // With no number there is no +CNUM line at all, only OK.
  EXPECT_EQ(talk("AT+CNUM\r"), "AT+CNUM\r" + OK);
  // The two empty settings differ on the card: without a provider name the file is not found (94
  // 04), while the own number's file stays and its record reads as blank.
  EXPECT_EQ(talk("AT+CRSM=176,28486,0,0,17\r"), crsm("176,28486,0,0,17", "148,4"));
  EXPECT_EQ(talk("AT+CRSM=178,28480,1,4,28\r"), crsm("178,28480,1,4,28", "144,0,\"" + std::string(56, 'F') + "\""));
  s.sim_present = false;
  make(s);
  EXPECT_EQ(talk("AT+CCID\r"), cme("AT+CCID\r", 10));
  // Without a card there are no status words to pass on, so +CRSM itself fails with error 10 (SIM
  // not inserted).
  EXPECT_EQ(talk("AT+CRSM=242\r"), cme("AT+CRSM=242\r", 10));
}

}  // namespace
