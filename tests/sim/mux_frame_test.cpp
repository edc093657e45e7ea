// The 27.010 multiplexer's frames (basic option) and control messages:
// the FCS of its Annex B, frames as the standard lays them out, a receiver
// that finds them in a stream with noise, and the control channel's
// messages.
#include <gtest/gtest.h>

#include <string>

#include "sim/modem/sms/gsm_alphabet.h"
#include "sim/modem/mux/mux_frame.h"

namespace {

namespace mux = hwsim::mux;
using hwsim::gsm::to_hex;

std::string octets(const std::string& hex) {
  std::string out;
  EXPECT_TRUE(hwsim::gsm::from_hex(hex, out)) << hex;
  return out;
}

mux::Frame frame(int dlci, bool cr, uint8_t type, bool pf, const std::string& information = "") {
  mux::Frame f;
  f.dlci = dlci;
  f.command_response = cr;
  f.type = type;
  f.poll_final = pf;
  f.information = information;
  return f;
}

TEST(MuxFcs, ReceiverCheckOfAnnexB) {
  // The CRC over the octets and their FCS leaves 0xCF, whatever the octets.
  for (const char* clean : {"033F01", "077301", "07EF07", "FFFFFF", "000000"}) {
    std::string o = octets(clean);
    uint8_t f = mux::fcs(o);
    // fcs() of the octets and their FCS is 0xFF - 0xCF.
    EXPECT_EQ(mux::fcs(o + static_cast<char>(f)), 0xFF - 0xCF) << clean;
  }
}

struct Layout {
  const char* name;
  mux::Frame frame;
  std::string hex;
};
void PrintTo(const Layout& l, std::ostream* os) { *os << l.name; }

class MuxFrames : public ::testing::TestWithParam<Layout> {};

TEST_P(MuxFrames, EncodeAndDecodeAsLaidOut) {
  const Layout& l = GetParam();
  EXPECT_EQ(to_hex(mux::encode(l.frame)), l.hex);
  mux::Decoder d;
  std::vector<mux::Frame> got = d.feed(octets(l.hex));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].dlci, l.frame.dlci);
  EXPECT_EQ(got[0].command_response, l.frame.command_response);
  EXPECT_EQ(got[0].type, l.frame.type);
  EXPECT_EQ(got[0].poll_final, l.frame.poll_final);
  EXPECT_EQ(got[0].information, l.frame.information);
}

INSTANTIATE_TEST_SUITE_P(
    Basic, MuxFrames,
    ::testing::Values(
        // The opening and closing of DLCI 0 as every trace of the basic option shows them.
        Layout{"SabmOnTheControlChannel", frame(0, true, mux::SABM, true), "F9033F011CF9"},
        Layout{"UaAnswersIt", frame(0, true, mux::UA, true), "F9037301D7F9"},
        Layout{"DiscClosesIt", frame(0, true, mux::DISC, true), "F9035301FDF9"},
        Layout{"DmRefusesAChannel", frame(2, true, mux::DM, true), "F90B1F01"
                                                                     + to_hex(std::string(1, static_cast<char>(mux::fcs(octets("0B1F01"))))) + "F9"},
        // UIH: the FCS covers address, control and length only.
        Layout{"UihCarriesACommandLine", frame(1, true, mux::UIH, false, "AT\r"),
               "F907EF0741540D" + to_hex(std::string(1, static_cast<char>(mux::fcs(octets("07EF07"))))) + "F9"},
        Layout{"UiCoversItsInformation", frame(1, true, mux::UI, false, "AT\r"),
               "F90703" "07" "41540D" + to_hex(std::string(1, static_cast<char>(mux::fcs(octets("07030741540D"))))) + "F9"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MuxFrames, LongInformationTakesTwoLengthOctets) {
  mux::Frame f = frame(3, false, mux::UIH, false, std::string(200, 'x'));
  std::string o = mux::encode(f);
  EXPECT_EQ(to_hex(o.substr(0, 5)), "F90DEF9001") << "200: 0x90 with EA clear, then 0x01";
  mux::Decoder d;
  auto got = d.feed(o);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].information, f.information);
}

// Noise before a frame, a frame of a wrong FCS, two frames sharing a flag,
// a frame cut across two reads: the good ones come out, the rest dropped.
TEST(MuxDecoder, FindsTheFramesInAStream) {
  std::string a = mux::encode(frame(1, true, mux::UIH, false, "AT\r"));
  std::string b = mux::encode(frame(2, true, mux::UIH, false, "ATI\r"));
  std::string bad = a;
  bad[bad.size() - 2] ^= 0x01;
  std::string shared = a + b.substr(1);  // a's closing flag opens b
  mux::Decoder d;
  EXPECT_TRUE(d.feed("noise\r\n").empty());
  EXPECT_TRUE(d.feed(bad).empty());
  auto got = d.feed(shared + a.substr(0, 4));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].information, "AT\r");
  EXPECT_EQ(got[1].dlci, 2);
  got = d.feed(a.substr(4));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].dlci, 1);
  EXPECT_GE(d.dropped(), 2u);
}

TEST(MuxDecoder, DropsWhatIsLongerThanItTakes) {
  mux::Decoder d(31);
  EXPECT_TRUE(d.feed(mux::encode(frame(1, true, mux::UIH, false, std::string(32, 'x')))).empty());
  EXPECT_EQ(d.feed(mux::encode(frame(1, true, mux::UIH, false, std::string(31, 'x')))).size(), 1u);
  std::string unknown_type = mux::encode(frame(1, true, 0x55, false));
  EXPECT_TRUE(d.feed(unknown_type).empty());
}

// The control channel's messages: type with EA and C/R, length, value.
TEST(MuxControl, MessagesAsTheChannelCarriesThem) {
  mux::ControlMessage msc;
  msc.type = mux::MSG_MSC;
  msc.value = std::string(1, static_cast<char>((1 << 2) | mux::CR | mux::EA)) +
              static_cast<char>(mux::EA | mux::V24_RTC | mux::V24_RTR);
  EXPECT_EQ(to_hex(mux::encode_control(msc)), "E305070D");
  mux::ControlMessage cld;
  cld.type = mux::MSG_CLD;
  EXPECT_EQ(to_hex(mux::encode_control(cld)), "C301");
  cld.command = false;
  EXPECT_EQ(to_hex(mux::encode_control(cld)), "C101") << "the response";
  mux::ControlMessage got;
  size_t used = 0;
  std::string two = mux::encode_control(msc) + octets("2307") + "PIN";
  ASSERT_TRUE(mux::decode_control(two, got, used));
  EXPECT_EQ(got.type, mux::MSG_MSC);
  EXPECT_TRUE(got.command);
  EXPECT_EQ(got.value, msc.value);
  ASSERT_TRUE(mux::decode_control(two.substr(used), got, used));
  EXPECT_EQ(got.type, mux::MSG_TEST);
  EXPECT_EQ(got.value, "PIN");
  EXPECT_FALSE(mux::decode_control(octets("E305"), got, used)) << "cut short";
}

}  // namespace
