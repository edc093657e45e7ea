// The PDU codec against PDUs nobody here made: the worked examples that
// come with TS 23.040 and TS 23.038, and, at run time, PDUs that
// python3-gammu encodes and decodes (skipped where it is not installed).
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/modem/sms/gsm_alphabet.h"
#include "sim/modem/sms/pdu_codec.h"

namespace {

namespace gsm = hwsim::gsm;
namespace pdu = hwsim::pdu;
using pdu::Coding;
using pdu::Fault;

// Bad hex is a non-fatal failure that prints the string; the test then goes on with whatever
// from_hex left in octets.
std::string octets_of(const std::string& hex) {
  std::string octets;
  EXPECT_TRUE(gsm::from_hex(hex, octets)) << hex;
  return octets;
}

// ---- the alphabet ----

TEST(GsmAlphabet, PacksSeptetsAsTheWorkedExamples) {
  // to_septets gives one septet per char, and pack_septets closes them up from the low bit: h is
  // 0x68, and the lowest bit of e, a 1, becomes bit 7, giving 0xE8. Ten septets are 70 bits, so
  // nine octets.
  std::string septets;
  ASSERT_TRUE(gsm::to_septets("hellohello", septets));
  EXPECT_EQ(gsm::to_hex(gsm::pack_septets(septets)), "E8329BFD4697D9EC37");
  ASSERT_TRUE(gsm::to_septets("How are you?", septets));
  EXPECT_EQ(gsm::to_hex(gsm::pack_septets(septets)), "C8F71D14969741F977FD07");
  // unpack_septets has to be told the count, since the octets alone can leave it open: seven
  // octets hold either seven septets with spare bits or exactly eight. Here twelve septets are 84
  // of the 88 bits.
  EXPECT_EQ(gsm::from_septets(gsm::unpack_septets(octets_of("C8F71D14969741F977FD07"), 12)), "How are you?");
}

TEST(GsmAlphabet, ExtensionTableTakesTwoSeptets) {
  std::string septets;
  ASSERT_TRUE(gsm::to_septets("[\xe2\x82\xac]{}~^|\\\f", septets));
  // Each of these ten characters becomes the escape 1B and its code, the euro 1B65 for instance,
  // so 20 septets in all. They are shown unpacked, one to an octet.
  EXPECT_EQ(gsm::to_hex(septets), "1B3C1B651B3E1B281B291B3D1B141B401B2F1B0A");
  EXPECT_EQ(gsm::from_septets(septets), "[\xe2\x82\xac]{}~^|\\\f");
  // Letters of the default table beyond ASCII, one septet each.
  ASSERT_TRUE(gsm::to_septets("@\xc2\xa3\xc3\xa9\xce\x94\xc3\xbc\xc3\xa0", septets));
  // The commercial at is septet 00, so a septet string may hold NUL octets and its length has to
  // come from the std::string, not from a terminator.
  EXPECT_EQ(gsm::to_hex(septets), "000105107E7F");
  // An escape before a code the extension table does not hold reads as the
  // default table's character.
  EXPECT_EQ(gsm::from_septets(std::string("\x1b" "A", 2)), "A");
  EXPECT_EQ(gsm::septet_count("\xc3\xa7" "a va \xe2\x80\x93"), -1) << "the dash is not in either table";
  // One character: the default table, the extension table, neither.
  EXPECT_EQ(gsm::septet_count(U'\u00c7'), 1);
  EXPECT_EQ(gsm::septet_count(U'\u20ac'), 2);
  EXPECT_EQ(gsm::septet_count(U'\u2013'), -1);
  EXPECT_EQ(gsm::septet_count(U'`'), -1) << "the grave accent is ASCII but in neither table";
}

TEST(GsmAlphabet, Ucs2TakesSurrogatePairs) {
  // U+1F600 less 0x10000 is 0xF600: its upper ten bits, 0x3D, go into D83D and its lower ten,
  // 0x200, into DE00.
  EXPECT_EQ(gsm::to_hex(gsm::to_ucs2("A\xc3\xbc\xf0\x9f\x98\x80")), "004100FCD83DDE00");
  EXPECT_EQ(gsm::from_ucs2(octets_of("004100FCD83DDE00")), "A\xc3\xbc\xf0\x9f\x98\x80");
  // The high surrogate alone becomes U+FFFD, and the unit after it is still read as a character of
  // its own instead of being swallowed.
  EXPECT_EQ(gsm::from_ucs2(octets_of("D83D0041")), "\xef\xbf\xbd" "A") << "an unpaired surrogate";
  std::string octets;
  // from_hex refuses a character that is no hex digit, and also an odd number of digits.
  EXPECT_FALSE(gsm::from_hex("0G", octets));
  EXPECT_FALSE(gsm::from_hex("123", octets));
}

// ---- whole PDUs ----

TEST(PduCodec, DecodesTheWorkedDeliver) {
  pdu::Deliver d;
  // The 30 counts the octets after the SMSC field: the PDU has 38, and the SMSC takes eight with
  // its length octet.
  ASSERT_EQ(pdu::decode_deliver(octets_of("07911326040000F0040B911346610089F60000208062917314080CC8F71D14969741F977FD07"),
                                d, 30),
            Fault::None);
  EXPECT_EQ(d.smsc, "+31624000000");
  EXPECT_EQ(d.sender, "+31641600986");
  // Only the date and time are compared. The zone octet 08 has its sign bit set over zero quarter
  // hours, so the 17 characters stop before it.
  EXPECT_EQ(d.timestamp.substr(0, 17), "02/08/26,19:37:41");
  EXPECT_EQ(d.ud.coding, Coding::Gsm7);
  EXPECT_EQ(d.ud.text, "How are you?");
}

TEST(PduCodec, DecodesTheWorkedSubmit) {
  pdu::Submit s;
  // The leading 00 is an empty SMSC field, which the 23 does not count. In the address, 0B is the
  // number of digits, eleven, so the F in the last octet is only filler.
  ASSERT_EQ(pdu::decode_submit(octets_of("0011000B916407281553F80000AA0AE8329BFD4697D9EC37"), s, 23), Fault::None);
  EXPECT_EQ(s.smsc, "");
  EXPECT_EQ(s.destination, "+46708251358");
  // The first octet 0x11 holds the validity format in bits 3 and 4, here 2, the relative form of
  // one octet. That octet is handed over raw, not turned into a duration.
  EXPECT_EQ(s.validity_format, 2);
  EXPECT_EQ(s.validity, "\xAA");
  EXPECT_EQ(s.ud.text, "hellohello");
}

TEST(PduCodec, EncodesADeliverFieldByField) {
  pdu::Deliver d;
  d.smsc = "+31624000000";
  d.sender = "+31641600986";
  d.timestamp = "02/08/26,19:37:41+04";
  d.ud.text = "How are you?";
  // Digits go out with their nibbles swapped, so 02/08/26 becomes 208062 and the zone +04 becomes
  // 40.
  EXPECT_EQ(gsm::to_hex(pdu::encode_deliver(d)),
            "07911326040000F0" "04" "0B911346610089F6" "00" "00" "20806291731440" "0C" "C8F71D14969741F977FD07");
  d.timestamp = "02/08/26,19:37:41-08";
  // The timestamp starts at hex digit 38, after 19 octets. Zone -08 is eight quarter hours: the
  // swapped digits give 80, and the sign bit 0x08 makes it 88.
  EXPECT_EQ(gsm::to_hex(pdu::encode_deliver(d)).substr(38, 14), "20806291731488") << "a zone west of UTC";
  d.sender = "HWSIM";  // alphanumeric: 7-bit letters
  // The length of an alphanumeric sender counts the half octets in use: five letters are 35 bits,
  // which need nine, though they fill five octets.
  EXPECT_EQ(gsm::to_hex(pdu::encode_deliver(d)).substr(18, 14), "09D0C8EB34D904");
}

TEST(PduCodec, ConcatenatedPartsCarryTheirHeader) {
  pdu::Deliver d;
  d.sender = "123";
  d.timestamp = "26/12/22,10:15:00+04";
  d.ud.text = std::string(153, 'a');
  d.ud.concat = {0x42, 2, 1, false};
  // With no SMSC set the PDU opens with 00, so the first octet of the message proper is at hex
  // digit 2; 0x44 is the 0x04 of a plain deliver plus 0x40 for the header.
  std::string hex = gsm::to_hex(pdu::encode_deliver(d));
  // UDHI set; UDL 160 septets: the six header octets take seven.
  EXPECT_EQ(hex.substr(2, 2), "44");
  // A0 is 160, seven septets for the header and 153 of text. Then come the header length 05,
  // element 00 of three octets, reference 42, total 02 and sequence 01.
  EXPECT_EQ(hex.substr(30, 14), "A0050003420201");
  pdu::Deliver back;
  ASSERT_EQ(pdu::decode_deliver(octets_of(hex), back), Fault::None);
  EXPECT_EQ(back.ud.text, d.ud.text);
  EXPECT_EQ(back.ud.concat.reference, 0x42);
  EXPECT_EQ(back.ud.concat.total, 2);
  EXPECT_EQ(back.ud.concat.sequence, 1);
  // A 16-bit reference (element 8).
  d.ud.text = std::string(60, 'b');
  d.ud.coding = Coding::Ucs2;
  d.ud.concat = {0x1234, 3, 3, true};
  ASSERT_EQ(pdu::decode_deliver(pdu::encode_deliver(d), back), Fault::None);
  EXPECT_EQ(back.ud.concat.reference, 0x1234);
  EXPECT_TRUE(back.ud.concat.wide_reference);
  EXPECT_EQ(back.ud.text, d.ud.text);
}

TEST(PduCodec, SplitsLongTextsWithoutBreakingACharacter) {
  // A text that fits one message may use 160 septets, but once it is split each part gives seven
  // to the header, so 200 letters go as 153 and 47.
  std::vector<std::string> parts = pdu::split_text(std::string(200, 'a'), Coding::Gsm7);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].size(), 153u);
  EXPECT_EQ(pdu::split_text(std::string(160, 'a'), Coding::Gsm7).size(), 1u);
  // The euro takes two septets: it does not fit the 153rd place.
  parts = pdu::split_text(std::string(152, 'a') + "\xe2\x82\xac" + std::string(10, 'c'), Coding::Gsm7);
  // 152 letters and the two septets of the euro would make 154, so the first part closes one short
  // and the euro opens the second.
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0], std::string(152, 'a'));
  // UCS2: 67 units a part; an emoji is two and stays whole.
  parts = pdu::split_text(std::string(66, 'x') + "\xf0\x9f\x98\x80" + "yyyyy", Coding::Ucs2);
  // The text is 73 units, over the 70 of a single message, and 66 plus the pair would be 68, over
  // 67, so the pair moves on whole.
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0], std::string(66, 'x'));
  // 8-bit data: 140 octets whole, else 134 a part, any byte value.
  EXPECT_EQ(pdu::split_text(std::string(140, '\xff'), Coding::Data8).size(), 1u);
  parts = pdu::split_text(std::string(134, '\x80') + std::string(134, '\0') + "end", Coding::Data8);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0], std::string(134, '\x80'));
  EXPECT_EQ(parts[1], std::string(134, '\0'));
  EXPECT_EQ(parts[2], "end");
  // Brackets cost two septets but are still in the alphabet, so they do not force UCS2; one
  // character outside both tables does.
  EXPECT_EQ(pdu::coding_for("plain [text]"), Coding::Gsm7);
  EXPECT_EQ(pdu::coding_for("\xe2\x80\x93"), Coding::Ucs2);
}

// The length is the count of octets after the SMSC that the decoder is told to expect. With -1 no
// count is given, so a case has to be refused for what the octets themselves say.
struct Refused {
  const char* name;
  std::string hex;
  int length;
  Fault fault;
};
// googletest finds this overload through the argument's type and prints the case's name instead of
// its bytes.
void PrintTo(const Refused& r, std::ostream* os) { *os << r.name; }

// Each case keeps other limits from being hit first. UserDataTooLong claims 0xA1, 161 septets, and
// carries the 141 octets they need, so only the limit of 160 fails. In ElementPastTheHeader the
// header has three octets, but its element claims three of data where one is left.
class RefusedSubmit : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedSubmit, NamesWhatIsWrong) {
  pdu::Submit s;
  // The message decodes a second time to name the fault found; it is evaluated only when the
  // comparison fails.
  EXPECT_EQ(pdu::decode_submit(octets_of(GetParam().hex), s, GetParam().length), GetParam().fault)
      << pdu::fault_name(pdu::decode_submit(octets_of(GetParam().hex), s, GetParam().length));
}

// The worked submit, spoiled one way at a time.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedSubmit,
    ::testing::Values(Refused{"LengthGivenTooShort", "0011000B916407281553F80000AA0AE8329BFD4697D9EC37", 22, Fault::Length},
                      Refused{"OctetsMissing", "0011000B916407281553F80000AA0AE8329BFD4697D9EC", -1, Fault::Length},
                      Refused{"OctetsLeftOver", "0011000B916407281553F80000AA0AE8329BFD4697D9EC3700", -1, Fault::Length},
                      Refused{"ADeliver", "0004000B916407281553F80000AA0AE8329BFD4697D9EC37", -1, Fault::Type},
                      Refused{"AddressOf21Digits", "00110015916407281553F80000AA0AE8329BFD4697D9EC37", -1, Fault::Address},
                      Refused{"Compressed", "0011000B916407281553F80020AA0AE8329BFD4697D9EC37", -1, Fault::CodingScheme},
                      Refused{"ReservedAlphabet", "0011000B916407281553F8000CAA0AE8329BFD4697D9EC37", -1, Fault::CodingScheme},
                      Refused{"UserDataTooLong", "0011000B916407281553F80000AAA1" + std::string(282, '0'), -1,
                              Fault::UserDataLength},
                      Refused{"HeaderPastTheData", "0051000B916407281553F80004AA03050003", -1, Fault::Header},
                      Refused{"ElementPastTheHeader", "0051000B916407281553F80004AA0403000342", -1, Fault::Header}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- python3-gammu: an independent reading of TS 23.040 ----

const char PYTHON[] = "/usr/bin/python3";

// Runs a python3 script with input; its standard output, or "" when it
// failed. Skips the test where python3-gammu is missing.
bool python_gammu_missing() {
  // The cheap check for the interpreter comes first, so that no shell is started without it. The
  // import then runs in a process of its own, and any non-zero status counts as missing.
  if (access(PYTHON, X_OK) != 0) return true;
  return std::system("/usr/bin/python3 -c 'import gammu' >/dev/null 2>&1") != 0;
}

// Script and input go through files because popen gives a pipe in one direction only, and because
// neither then needs quoting for the shell.
std::string run_python(const std::string& script, const std::string& input) {
  // mkdtemp writes the final name over the X's, so this has to be a writable array.
  char folder[] = "/tmp/pdu-gammu-XXXXXX";
  if (!mkdtemp(folder)) return "";
  std::string dir = folder;
  // The temporary stream is closed at the end of the statement, so the file is complete before
  // python opens it.
  std::ofstream(dir + "/script.py") << script;
  std::ofstream(dir + "/input") << input;
  std::string command = std::string(PYTHON) + " " + dir + "/script.py < " + dir + "/input";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    // Output of a script that failed midway is thrown away, so the callers' check on the number of
    // lines fails instead of comparing half a result.
    if (pclose(pipe) != 0) out.clear();
  }
  unlink((dir + "/script.py").c_str());
  unlink((dir + "/input").c_str());
  // rmdir removes only an empty directory, so both files have to go first.
  rmdir(folder);
  return out;
}

// A separator at the end adds no empty part, so output ending in a newline gives exactly its
// lines, and empty text gives none. Empty parts in the middle are kept.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

// The unicode flag is what gammu is told to use; coding and parts are what its PDUs must then
// show.
struct Text {
  std::string utf8;
  bool unicode;
  Coding coding;
  size_t parts;
};
// The counts follow from the limits. The third text is 189 characters with two braces of two
// septets, 191 in all, over 160; the fourth is 85 UCS2 units, over 70.
const Text TEXTS[] = {
    {"Hello [world] \xe2\x82\xac 5 @ \xc3\xa9\xc3\xa0\xc3\xbc", false, Coding::Gsm7, 1},
    {"Gr\xc3\xbc\xc3\x9f" "e \xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1 \xf0\x9f\x98\x80", true, Coding::Ucs2, 1},
    {std::string(150, 'x') + " and more {text} than one message holds", false, Coding::Gsm7, 2},
    {std::string(80, 'u') + " \xe2\x80\x93 \xe4\xbd\xa0\xe5\xa5\xbd", true, Coding::Ucs2, 2},
};

TEST(PduCodecAgainstGammu, DecodesTheSubmitsGammuEncodes) {
  if (python_gammu_missing()) GTEST_SKIP() << "python3-gammu is not installed (apt-get install python3-gammu)";
  const char* script =
      "import sys, binascii, gammu\n"
      "for line in sys.stdin:\n"
      "    flag, text = line.split()\n"
      "    text = bytes.fromhex(text).decode('utf-8')\n"
      "    parts = gammu.EncodeSMS({'Class': -1, 'Unicode': flag == '1',\n"
      "                             'Entries': [{'ID': 'ConcatenatedTextLong', 'Buffer': text}]})\n"
      "    out = []\n"
      "    for sms in parts:\n"
      "        sms['SMSC'] = {'Location': 0, 'Number': '+15550000000'}\n"
      "        sms['Number'] = '+447700900123'\n"
      "        out.append(binascii.hexlify(gammu.EncodePDU(sms)).decode())\n"
      "    print(' '.join(out))\n";
  std::string input;
  // The text travels as hex because the script splits each line at white space, which the texts
  // themselves contain.
  for (const Text& t : TEXTS) input += std::string(t.unicode ? "1 " : "0 ") + gsm::to_hex(t.utf8) + "\n";
  std::vector<std::string> lines = split(run_python(script, input), '\n');
  // Stops here if the script failed, and keeps the index into TEXTS below in range.
  ASSERT_EQ(lines.size(), std::size(TEXTS));
  for (size_t i = 0; i < lines.size(); ++i) {
    std::vector<std::string> pdus = split(lines[i], ' ');
    ASSERT_EQ(pdus.size(), TEXTS[i].parts) << lines[i];
    std::string joined;
    for (size_t p = 0; p < pdus.size(); ++p) {
      pdu::Submit s;
      ASSERT_EQ(pdu::decode_submit(octets_of(pdus[p]), s), Fault::None) << pdus[p];
      EXPECT_EQ(s.smsc, "+15550000000");
      EXPECT_EQ(s.destination, "+447700900123");
      EXPECT_EQ(s.ud.coding, TEXTS[i].coding) << pdus[p];
      if (pdus.size() > 1) {
        EXPECT_EQ(s.ud.concat.total, static_cast<int>(pdus.size()));
        EXPECT_EQ(s.ud.concat.sequence, static_cast<int>(p + 1));
      }
      // Joining the parts in order and comparing the whole shows that no character was lost,
      // doubled or cut at a boundary.
      joined += s.ud.text;
    }
    EXPECT_EQ(joined, TEXTS[i].utf8) << lines[i];
  }
}

// The other direction: our encoder's output is read by gammu, which prints one line of eight
// fields for each PDU. The text is printed as hex, so its contents cannot be taken for a separator
// or a line end.
TEST(PduCodecAgainstGammu, GammuDecodesTheDeliversWeEncode) {
  if (python_gammu_missing()) GTEST_SKIP() << "python3-gammu is not installed (apt-get install python3-gammu)";
  const char* script =
      "import sys, binascii, gammu\n"
      "for line in sys.stdin:\n"
      "    d = gammu.DecodePDU(binascii.unhexlify(line.strip()), True)\n"
      "    text = d['Text'] if isinstance(d['Text'], bytes) else d['Text'].encode('utf-8')\n"
      "    print('|'.join([d['Type'], d['SMSC']['Number'], d['Number'], text.hex(), d['Coding'],\n"
      "                    str(d['UDH']['AllParts']), str(d['UDH']['PartNumber']),\n"
      "                    d['DateTime'].strftime('%y/%m/%d,%H:%M:%S')]))\n";
  // An empty concat has total 0, which stands for a message in one piece.
  struct Case {
    std::string sender;
    std::string text;
    Coding coding;
    pdu::Concat concat;
    const char* gammu_coding;
  };
  // The 8-bit text is built with an explicit length, since its first byte is NUL and would
  // otherwise end it at once.
  const Case cases[] = {
      // python3-gammu's DecodePDU miscounts the escapes of the extension
      // table (gammu itself reads them right: see the gammu suite), so this
      // text keeps to the default table.
      {"+447700900123", "OK, see you at 6 near the station @ \xc3\xa9\xc3\xa0", Coding::Gsm7, {},
       "Default_No_Compression"},
      {"+447700900124", "Gr\xc3\xbc\xc3\x9f" "e \xe2\x80\x93 \xf0\x9f\x98\x80", Coding::Ucs2, {}, "Unicode_No_Compression"},
      {"5551234", std::string(153, 'p'), Coding::Gsm7, {7, 2, 1, false}, "Default_No_Compression"},
      {"+15550001", std::string(67, 'q'), Coding::Ucs2, {0x0102, 2, 2, true}, "Unicode_No_Compression"},
      {"+15550002", std::string("\x00\x01\xfe\xff", 4), Coding::Data8, {}, "8bit"},
  };
  std::string input;
  for (const Case& c : cases) {
    pdu::Deliver d;
    d.smsc = "+15550000000";
    d.sender = c.sender;
    d.timestamp = "26/12/22,10:15:07+04";
    d.ud.coding = c.coding;
    d.ud.text = c.text;
    d.ud.concat = c.concat;
    input += gsm::to_hex(pdu::encode_deliver(d)) + "\n";
  }
  std::vector<std::string> lines = split(run_python(script, input), '\n');
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < lines.size(); ++i) {
    const Case& c = cases[i];
    std::vector<std::string> f = split(lines[i], '|');
    // Has to be fatal, as the fields are indexed below.
    ASSERT_EQ(f.size(), 8u) << lines[i];
    EXPECT_EQ(f[0], "Deliver");
    EXPECT_EQ(f[1], "+15550000000");
    EXPECT_EQ(f[2], c.sender);
    std::string text_hex = gsm::to_hex(c.text);  // python prints hex in lower case
    for (char& ch : text_hex) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(f[3], text_hex) << lines[i];
    EXPECT_EQ(f[4], c.gammu_coding);
    // A message in one piece must report 0 parts; its part number is not compared.
    EXPECT_EQ(f[5], std::to_string(c.concat.total)) << lines[i];
    if (c.concat.total) {
      EXPECT_EQ(f[6], std::to_string(c.concat.sequence));
    }
    // The script formats the time without its zone, so the +04 given to the encoder is not checked
    // here.
    EXPECT_EQ(f[7], "26/12/22,10:15:07");
  }
}

}  // namespace
