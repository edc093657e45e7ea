// The 27.010 multiplexer on the virtual module, basic option: started with
// AT+CMUX=0, the control channel and two command channels opened, both in
// use at once with settings of their own, the control channel's commands,
// and the plain AT line back when the multiplexer closes.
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

  void open_channels() {
    for (int dlci : {0, 1, 2}) {
      auto got = exchange({frame(dlci, mux::SABM)});
      ASSERT_EQ(got.size(), 1u) << dlci;
      EXPECT_EQ(got[0].type, mux::UA);
      EXPECT_EQ(got[0].dlci, dlci);
      EXPECT_TRUE(got[0].poll_final);
    }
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
  ASSERT_EQ(too_many.size(), 1u);
  EXPECT_EQ(too_many[0].type, mux::DM);
  auto closed = exchange({frame(2, mux::DISC)});
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].type, mux::UA);
  auto after = exchange({frame(2, mux::UIH, "AT\r", false)});
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].type, mux::DM) << "a closed channel";
  EXPECT_EQ(texts(exchange({frame(1, mux::UIH, "AT\r", false)}))[1], "AT\r" + OK) << "the other goes on";
}

// DISC on DLCI 0, or CLD: the plain line is back as it was before AT+CMUX.
TEST_F(Multiplexer, ClosingBringsBackThePlainLine) {
  for (bool close_down : {false, true}) {
    SCOPED_TRACE(close_down);
    open_channels();
    exchange({frame(1, mux::UIH, "ATE0\r", false)});
    auto got = close_down ? exchange({frame(0, mux::UIH, std::string("\xC3\x01", 2), false)})
                          : exchange({frame(0, mux::DISC)});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].dlci, 0);
    EXPECT_EQ(close_down ? got[0].information : "", close_down ? std::string("\xC1\x01", 2) : "");
    EXPECT_EQ(talk("AT\r"), "AT\r" + OK) << "plain AT, its echo as before";
    ASSERT_EQ(talk("AT+CMUX=0\r"), "AT+CMUX=0\r" + OK);
  }
}

}  // namespace
