// The 27.010 multiplexer on the virtual module, basic option: started with
// AT+CMUX=0, the control channel and two command channels opened, each with
// the module's own MSC raising its lines, both in use at once with settings
// of their own, the control channel's commands, the host's flow control,
// and the plain AT line back when the multiplexer closes (CLD with or
// without its length octet).
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "sim/modem/mux/mux_frame.h"
#include "tests/sim/clocked_module.h"

namespace {

namespace mux = hwsim::mux;

const std::string OK = "\r\nOK\r\n";

mux::Frame frame(int dlci, uint8_t type, const std::string& information = "", bool pf = true) {
  mux::Frame f;
  f.dlci = dlci;
  f.command_response = true;  // from the host, the initiator
  f.type = type;
  f.poll_final = pf;
  f.information = information;
  return f;
}

class Multiplexer : public hwsim::ClockedModule {
 protected:
  void SetUp() override {
    make(hwsim::up_and_registered());
    ASSERT_EQ(talk("AT+CMUX=0\r"), "AT+CMUX=0\r" + OK);
  }

  // Sends frames; the frames the module sends back within ms.
  std::vector<mux::Frame> exchange(const std::vector<mux::Frame>& frames, uint64_t ms = 100) {
    std::string bytes;
    for (const mux::Frame& f : frames) bytes += mux::encode(f);
    module_->receive(bytes);
    return decoder_.feed(run_ms(ms));
  }

  // What each channel carried in UIH frames.
  static std::map<int, std::string> texts(const std::vector<mux::Frame>& frames) {
    std::map<int, std::string> out;
    for (const mux::Frame& f : frames) {
      if (f.type == mux::UIH) out[f.dlci] += f.information;
    }
    return out;
  }

  // The control channel, then channels 1 and 2: each answered with UA (the
  // responder's response: C/R set, F set), and each command channel then
  // with the module's MSC on DLCI 0, a command from the responder (C/R
  // clear) whose value raises DV, RTC and RTR for that DLCI.
  void open_channels() {
    for (int dlci : {0, 1, 2}) {
      SCOPED_TRACE(dlci);
      auto got = exchange({frame(dlci, mux::SABM)});
      ASSERT_EQ(got.size(), dlci == 0 ? 1u : 2u);
      EXPECT_EQ(got[0].type, mux::UA);
      EXPECT_EQ(got[0].dlci, dlci);
      EXPECT_TRUE(got[0].command_response);
      EXPECT_TRUE(got[0].poll_final);
      if (dlci == 0) continue;
      EXPECT_EQ(got[1].dlci, 0);
      EXPECT_EQ(got[1].type, mux::UIH);
      EXPECT_FALSE(got[1].command_response);
      const char address = static_cast<char>((dlci << 2) | 0x03);
      EXPECT_EQ(got[1].information, std::string("\xE3\x05", 2) + address + "\x8D") << "MSC: DV, RTC, RTR";
    }
  }

  // An MSC from the host for dlci with the V.24 octet given.
  static mux::Frame host_msc(int dlci, uint8_t signals) {
    const char value[] = {'\xE3', '\x05', static_cast<char>((dlci << 2) | 0x03), static_cast<char>(signals)};
    return frame(0, mux::UIH, std::string(value, 4), false);
  }

  mux::Decoder decoder_;
};

class MultiplexerCommand : public hwsim::ClockedModule {};

TEST_F(MultiplexerCommand, AnswersAndRefuses) {
  make(hwsim::up_and_registered());
  EXPECT_EQ(talk("AT+CMUX=?\r"),
            "AT+CMUX=?\r\r\n+CMUX: (0),(0),(1-7),(1-32768),(1-255),(0-100),(2-255),(1-255),(1-7)\r\n" + OK);
  EXPECT_EQ(talk("AT+CMUX?\r"), "AT+CMUX?\r\r\n+CMUX: 0,0,5,31,10,3,30,10,2\r\n" + OK);
  EXPECT_EQ(talk("AT+CMUX=1\r"), "AT+CMUX=1\r\r\n+CME ERROR: 4\r\n") << "no advanced option";
  EXPECT_EQ(talk("AT+CMUX=0,0,5,0\r"), "AT+CMUX=0,0,5,0\r\r\nERROR\r\n");
}

TEST_F(Multiplexer, TwoChannelsEachWithItsOwnLine) {
  open_channels();
  // Echo off on channel 1 only; then a command on each at once.
  auto first = texts(exchange({frame(1, mux::UIH, "ATE0\r", false)}));
  EXPECT_EQ(first[1], "ATE0\r" + OK);
  auto both = texts(exchange({frame(1, mux::UIH, "AT+CGMI\r", false), frame(2, mux::UIH, "AT+CGMM\r", false)}));
  EXPECT_EQ(both[1], "\r\nPiGSM Virtual\r\n" + OK);
  EXPECT_EQ(both[2], "AT+CGMM\r\r\nVGM-1\r\n" + OK);
  // A message being entered on channel 2 leaves channel 1 free.
  auto prompt = texts(exchange({frame(2, mux::UIH, "AT+CMGF=1;+CMGS=\"+1555\"\r", false)}));
  EXPECT_EQ(prompt[2], "AT+CMGF=1;+CMGS=\"+1555\"\r\r\n> ");
  auto meanwhile = texts(exchange({frame(1, mux::UIH, "AT+CSQ\r", false), frame(2, mux::UIH, "Hi\x1a", false)}, 1000));
  EXPECT_EQ(meanwhile[1], "\r\n+CSQ: 18,0\r\n" + OK);
  EXPECT_EQ(meanwhile[2], "Hi\x1a\r\n+CMGS: 1\r\n" + OK);
  EXPECT_EQ(module_->sent_sms().size(), 1u);
}

// Reports from the network come on the lowest channel open.
TEST_F(Multiplexer, ReportsComeOnTheFirstChannel) {
  open_channels();
  exchange({frame(2, mux::UIH, "AT+CREG=1\r", false)});
  exchange({frame(1, mux::UIH, "AT+CREG=1\r", false)});
  module_->set_registration(0);
  auto got = texts(decoder_.feed(run_ms(50)));
  EXPECT_EQ(got[1], "\r\n+CREG: 0\r\n");
  EXPECT_EQ(got.count(2), 0u);
}

TEST_F(Multiplexer, ControlChannelAnswersItsCommands) {
  open_channels();
  auto control = [this](const std::string& message) {
    auto got = exchange({frame(0, mux::UIH, message, false)});
    return got.size() == 1 && got[0].dlci == 0 ? got[0].information : std::string("none");
  };
  // MSC for DLCI 1 (RTC, RTR), answered as a response with the same value.
  EXPECT_EQ(control(std::string("\xE3\x05\x07\x0D", 4)), std::string("\xE1\x05\x07\x0D", 4));
  EXPECT_EQ(control(std::string("\x23\x07PIN", 5)), std::string("\x21\x07PIN", 5)) << "Test";
  EXPECT_EQ(control(std::string("\x83\x01", 2)), std::string("\x81\x01", 2)) << "PN with no value";
  EXPECT_EQ(control(std::string("\x93\x03\x07", 3)), std::string("\x91\x11\x07\x07\x03\x00\x11\x13\xFF\x3F", 10))
      << "RPN asked for DLCI 1's port";
  EXPECT_EQ(control(std::string("\x0B\x01", 2)), std::string("\x11\x03\x0B", 3)) << "NSC for an unknown type";
}

TEST_F(Multiplexer, ChannelsRefusedAndClosed) {
  auto refused = exchange({frame(1, mux::SABM)});
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].type, mux::DM) << "no channel before the control channel";
  open_channels();
  auto too_many = exchange({frame(9, mux::SABM)});
  ASSERT_EQ(too_many.size(), 1u) << "no MSC for a channel refused";
  EXPECT_EQ(too_many[0].type, mux::DM);
  EXPECT_TRUE(too_many[0].command_response) << "a response of the responder, as 27.010 has it";
  EXPECT_TRUE(too_many[0].poll_final);
  auto closed = exchange({frame(2, mux::DISC)});
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].type, mux::UA);
  auto after = exchange({frame(2, mux::UIH, "AT\r", false)});
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].type, mux::DM) << "a closed channel";
  EXPECT_EQ(texts(exchange({frame(1, mux::UIH, "AT\r", false)}))[1], "AT\r" + OK) << "the other goes on";
}

// DISC on DLCI 0, or CLD with its length octet or without it (the frame
// the kernel's n_gsm documentation gives for a module left multiplexing):
// the plain line is back as it was before AT+CMUX.
TEST_F(Multiplexer, ClosingBringsBackThePlainLine) {
  const std::string disc = mux::encode(frame(0, mux::DISC));
  const std::string close_down = mux::encode(frame(0, mux::UIH, std::string("\xC3\x01", 2), false));
  const std::string close_down_bare("\xF9\x03\xEF\x03\xC3\x16\xF9", 7);
  for (const std::string* closing : {&disc, &close_down, &close_down_bare}) {
    SCOPED_TRACE(closing - &disc);
    open_channels();
    exchange({frame(1, mux::UIH, "ATE0\r", false)});
    module_->receive(*closing);
    auto got = decoder_.feed(run_ms(100));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].dlci, 0);
    if (closing == &disc) {
      EXPECT_EQ(got[0].type, mux::UA);
    } else {
      EXPECT_EQ(got[0].information, std::string("\xC1\x01", 2)) << "CLD's response";
    }
    EXPECT_EQ(talk("AT\r"), "AT\r" + OK) << "plain AT, its echo as before";
    ASSERT_EQ(talk("AT+CMUX=0\r"), "AT+CMUX=0\r" + OK);
  }
}

// The host's FC in its MSC holds back what the module sends on that channel
// alone; FCoff holds back every channel but the control channel. What was
// held goes out once the host takes it again.
TEST_F(Multiplexer, HostFlowControlHoldsAnswers) {
  open_channels();
  const uint8_t ready = 0x8D, stop = 0x8F;  // DV, RTC, RTR (and FC), EA
  exchange({host_msc(1, stop)});
  auto held = texts(exchange({frame(1, mux::UIH, "AT+CGMI\r", false), frame(2, mux::UIH, "AT\r", false)}));
  EXPECT_EQ(held.count(1), 0u) << "channel 1 stopped";
  EXPECT_EQ(held[2], "AT\r" + OK) << "channel 2 goes on";
  auto released = texts(exchange({host_msc(1, ready)}));
  EXPECT_EQ(released[1], "AT+CGMI\r\r\nPiGSM Virtual\r\n" + OK);

  auto fcoff = exchange({frame(0, mux::UIH, std::string("\x63\x01", 2), false)});
  ASSERT_EQ(fcoff.size(), 1u);
  EXPECT_EQ(fcoff[0].information, std::string("\x61\x01", 2));
  auto quiet = exchange({frame(1, mux::UIH, "AT\r", false), frame(2, mux::UIH, "AT\r", false),
                         frame(0, mux::UIH, std::string("\x23\x03X", 3), false)});
  ASSERT_EQ(quiet.size(), 1u) << "only the control channel answers";
  EXPECT_EQ(quiet[0].information, std::string("\x21\x03X", 3));
  auto after = texts(exchange({frame(0, mux::UIH, std::string("\xA3\x01", 2), false)}));
  EXPECT_EQ(after[0], std::string("\xA1\x01", 2)) << "FCon's response";
  EXPECT_EQ(after[1], "AT\r" + OK);
  EXPECT_EQ(after[2], "AT\r" + OK);
}

}  // namespace
