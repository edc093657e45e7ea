// PPP's framing held against RFC 1662's own numbers (its FCS table, its
// good final FCS, its examples of transparency), and MD5 against RFC 1321's
// test suite.
#include <gtest/gtest.h>

#include <string>

#include "sim/modem/packet/hdlc_framing.h"
#include "sim/modem/packet/md5.h"

namespace hwsim {
namespace {

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    out += digits[static_cast<uint8_t>(c) >> 4];
    out += digits[static_cast<uint8_t>(c) & 15];
  }
  return out;
}

TEST(HdlcFraming, FcsOfOneOctetIsRfc1662sTable) {
  // The first and last entries of fcstab in RFC 1662, C.2.
  const std::pair<uint8_t, uint16_t> TABLE[] = {{0x00, 0x0000}, {0x01, 0x1189}, {0x02, 0x2312},
                                                {0x03, 0x329b}, {0x04, 0x4624}, {0x07, 0x74bf},
                                                {0xf8, 0x7bc7}, {0xfe, 0x1ef1}, {0xff, 0x0f78}};
  for (auto [octet, entry] : TABLE) {
    // With an FCS of 0, one octet's step is the table's entry.
    EXPECT_EQ(hdlc::fcs16(0, &octet, 1), entry) << int(octet);
  }
}

TEST(HdlcFraming, FrameWithItsFcsChecksToTheGoodFinalValue) {
  // RFC 1662, C.2: the FCS run over the frame and its own FCS gives 0xf0b8.
  for (std::string content : {std::string("\xff\x03\xc0\x21\x01\x01\x00\x04", 8), std::string("x"),
                              std::string(300, '\x7e')}) {
    std::string line = hdlc::encode(content, hdlc::ACCM_ALL);
    hdlc::Deframer d;
    std::string unescaped;
    bool got = false;
    for (char c : line) got = d.feed(static_cast<uint8_t>(c)) || got;
    ASSERT_TRUE(got);
    EXPECT_EQ(d.frame(), content);
    uint16_t fcs = static_cast<uint16_t>(~hdlc::fcs16(content));
    std::string with_fcs = content + static_cast<char>(fcs & 0xff) + static_cast<char>(fcs >> 8);
    EXPECT_EQ(hdlc::fcs16(with_fcs), hdlc::FCS_GOOD);
  }
}

TEST(HdlcFraming, TransparencyAsRfc1662Gives) {
  struct Case {
    std::string content;
    uint32_t accm;
    std::string escaped;  // the frame's content on the line, without FCS and flags
  };
  const Case CASES[] = {
      // RFC 1662, 4.2: the flag, the escape, and a control character in the map.
      {"\x7e", hdlc::ACCM_ALL, "7d5e"},
      {"\x7d", hdlc::ACCM_ALL, "7d5d"},
      {"\x03", hdlc::ACCM_ALL, "7d23"},
      // With a map of 0, control characters go as they are; the flag and
      // the escape never do.
      {"\x03\x11\x7e", 0, "03117d5e"},
      // 0x000a0000: only XON (0x11) and XOFF (0x13), as RFC 1662, 7.1 shows.
      {std::string("\x11\x13\x12\x00", 4), 0x000a0000, "7d317d331200"},
      {"\x20\x80\xff", hdlc::ACCM_ALL, "2080ff"},
  };
  for (const Case& c : CASES) {
    std::string line = hdlc::encode(c.content, c.accm);
    ASSERT_EQ(static_cast<uint8_t>(line.front()), hdlc::FLAG);
    ASSERT_EQ(static_cast<uint8_t>(line.back()), hdlc::FLAG);
    EXPECT_EQ(hex(line.substr(1, c.escaped.size() / 2)), c.escaped) << hex(c.content);
  }
}

TEST(HdlcFraming, DeframerDropsBadFramesAndKeepsTheNext) {
  std::string good = hdlc::encode("\xff\x03\x80\x21 ok", hdlc::ACCM_ALL);
  std::string corrupt = good;
  corrupt[3] ^= 0x01;
  std::string aborted = good.substr(0, 5) + "\x7d\x7e";
  struct Case {
    std::string line;
    int frames;
    size_t dropped;
  };
  const Case CASES[] = {
      {good, 1, 0},
      {corrupt + good, 1, 1},           // bad FCS, then a good frame after the shared flag
      {aborted + good.substr(1), 1, 1}, // an abort (escape, flag) drops what came before
      {"\x7e\x7e\x7e" + good, 1, 0},    // flags in a row are time fill
      {"\x7e\x01\x02\x7e", 0, 1},       // too short to hold an FCS
      {"AT\r\n" + good, 1, 0},          // text before the first flag is no frame
  };
  for (const Case& c : CASES) {
    hdlc::Deframer d;
    int frames = 0;
    for (char b : c.line) {
      if (d.feed(static_cast<uint8_t>(b))) {
        ++frames;
        EXPECT_EQ(d.frame(), std::string("\xff\x03\x80\x21 ok"));
      }
    }
    EXPECT_EQ(frames, c.frames) << hex(c.line);
    EXPECT_EQ(d.dropped(), c.dropped) << hex(c.line);
  }
}

TEST(HdlcFraming, OverlongFrameIsDropped) {
  hdlc::Deframer d(16);
  std::string line = hdlc::encode(std::string(17, 'a'), hdlc::ACCM_ALL) + hdlc::encode(std::string(16, 'b'), 0);
  int frames = 0;
  for (char b : line) frames += d.feed(static_cast<uint8_t>(b));
  EXPECT_EQ(frames, 1);
  EXPECT_EQ(d.frame(), std::string(16, 'b'));
  EXPECT_EQ(d.dropped(), 1u);
}

TEST(Md5, Rfc1321TestSuite) {
  const std::pair<std::string, std::string> SUITE[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [text, digest] : SUITE) EXPECT_EQ(hex(md5(text)), digest) << text;
}

}  // namespace
}  // namespace hwsim
