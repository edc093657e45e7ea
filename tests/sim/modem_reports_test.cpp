// Unsolicited reports as a module sends them: apart from the final result
// code and from each other by a silence, at every line rate, and the call
// indicators of 27.007 (call only while a call is up, the set-up states in
// callsetup) through a dialled, an answered and a remotely ended call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/sim/clocked_module.h"

namespace {

using hwsim::ClockedModule;
using hwsim::MS;
using hwsim::TimedByte;

const std::string OK = "\r\nOK\r\n";
constexpr uint64_t GAP_NS = 20 * MS;  // ModemTiming's report_gap_ms

struct Burst {
  std::string bytes;
  uint64_t silence_before_ns;  // from the end of the burst before
};

// What the host reads, cut where the line fell silent for a millisecond or
// more (the end of a byte is its start plus a byte time).
std::vector<Burst> bursts(const std::vector<TimedByte>& bytes, uint64_t byte_ns) {
  std::vector<Burst> out;
  uint64_t end = 0;
  for (const TimedByte& b : bytes) {
    uint64_t silence = out.empty() ? 0 : b.t_ns - end;
    if (out.empty() || silence >= MS) out.push_back({"", silence});
    out.back().bytes += b.byte;
    end = b.t_ns + byte_ns;
  }
  return out;
}

std::vector<std::string> texts(const std::vector<Burst>& bs) {
  std::vector<std::string> out;
  for (const Burst& b : bs) out.push_back(b.bytes);
  return out;
}

class Reports : public ClockedModule, public ::testing::WithParamInterface<uint64_t> {
 protected:
  void SetUp() override {
    hwsim::ModemSettings s = hwsim::up_and_registered();
    s.timing.byte_ns = GetParam();
    s.timing.call_answer_ms = 3000;
    s.echo = false;  // the answers alone, apart from the reports after them
    make(s);
    run_ms(10);
  }
  // Sends bytes and cuts what comes back within ms into bursts.
  std::vector<Burst> exchange(const std::string& bytes, uint64_t ms) {
    module_->receive(bytes);
    return bursts(run_timed_ms(ms), GetParam());
  }
  // Every burst after the first came after the gap.
  void expect_gaps(const std::vector<Burst>& bs) {
    for (size_t i = 1; i < bs.size(); ++i) {
      EXPECT_GE(bs[i].silence_before_ns, GAP_NS) << "before " << bs[i].bytes;
    }
  }
};

// The dial's OK alone in its burst; callsetup 2 (dialling) after the gap,
// 3 when the other side is alerted, and call 1 only once it answers.
TEST_P(Reports, DialledCallRaisesCallOnlyWhenAnswered) {
  talk("AT+CMER=3,0,0,1\r");
  std::vector<Burst> bs = exchange("ATD+15551234567;\r", 500);
  EXPECT_EQ(texts(bs), (std::vector<std::string>{OK, "\r\n+CIEV: 7,2\r\n"}));
  expect_gaps(bs);
  EXPECT_EQ(talk("AT+CIND?\r"), "\r\n+CIND: 4,3,1,0,0,0,2\r\n" + OK);
  EXPECT_EQ(run_ms(1000), "\r\n+CIEV: 7,3\r\n");
  bs = bursts(run_timed_ms(2500), GetParam());
  EXPECT_EQ(texts(bs), (std::vector<std::string>{"\r\n+CIEV: 4,1\r\n", "\r\n+CIEV: 7,0\r\n"}));
  expect_gaps(bs);
  EXPECT_EQ(talk("AT+CIND?\r"), "\r\n+CIND: 4,3,1,1,0,0,0\r\n" + OK);
  // The other side hangs up: NO CARRIER on its own, the indicator after.
  module_->hang_up_remote();
  bs = bursts(run_timed_ms(200), GetParam());
  EXPECT_EQ(texts(bs), (std::vector<std::string>{"\r\nNO CARRIER\r\n", "\r\n+CIEV: 4,0\r\n"}));
  expect_gaps(bs);
}

// An incoming call: callsetup 1 while it rings, call 1 from ATA's OK on,
// each report apart from what went before.
TEST_P(Reports, AnsweredCallAndItsHangUp) {
  talk("AT+CMER=3,0,0,1;+CLIP=1\r");
  module_->ring("+15559876543");
  std::vector<Burst> bs = bursts(run_timed_ms(200), GetParam());
  EXPECT_EQ(texts(bs), (std::vector<std::string>{"\r\nRING\r\n", "\r\n+CLIP: \"+15559876543\",145,\"\",0,\"\",0\r\n",
                                                 "\r\n+CIEV: 7,1\r\n"}));
  expect_gaps(bs);
  bs = exchange("ATA\r", 200);
  EXPECT_EQ(texts(bs), (std::vector<std::string>{OK, "\r\n+CIEV: 4,1\r\n", "\r\n+CIEV: 7,0\r\n"}));
  expect_gaps(bs);
  bs = exchange("ATH\r", 200);
  EXPECT_EQ(texts(bs), (std::vector<std::string>{OK, "\r\n+CIEV: 4,0\r\n"}));
  expect_gaps(bs);
}

// Reports that come together (a new message in two parts, the network
// lost with both registrations reported) leave one by one.
TEST_P(Reports, ReportsThatComeTogetherLeaveApart) {
  talk("AT+CREG=1;+CGREG=1\r");
  module_->set_registration(0);
  std::vector<Burst> bs = bursts(run_timed_ms(200), GetParam());
  EXPECT_EQ(texts(bs), (std::vector<std::string>{"\r\n+CREG: 0\r\n", "\r\n+CGREG: 0\r\n"}));
  expect_gaps(bs);
  module_->set_registration(1);
  run_ms(200);
  module_->deliver_sms("+15551230003", "", std::string(170, 'x'));
  bs = bursts(run_timed_ms(200), GetParam());
  EXPECT_EQ(texts(bs), (std::vector<std::string>{"\r\n+CMTI: \"SM\",3\r\n", "\r\n+CMTI: \"SM\",4\r\n"}));
  expect_gaps(bs);
}

// ATQ1 silences the result codes, not the indicators after them.
TEST_P(Reports, QuietModuleStillReportsTheCall) {
  talk("AT+CMER=3,0,0,1\r");
  talk("ATQ1\r");
  EXPECT_EQ(texts(exchange("ATD555;\r", 200)), (std::vector<std::string>{"\r\n+CIEV: 7,2\r\n"}));
}

// A report long after the last byte needs no gap: it leaves at once.
TEST_P(Reports, ReportOnAQuietLineLeavesAtOnce) {
  talk("AT\r");
  run_ms(1000);
  module_->deliver_sms("+15551230003", "", "Hi");
  std::vector<TimedByte> bytes = run_timed_ms(100);
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.front().t_ns, now_ - 100 * MS);
}

// 115200 and 9600 baud, and bursts (no pacing): the gap is the same.
INSTANTIATE_TEST_SUITE_P(LineRates, Reports, ::testing::Values(86806u, 1041667u, 0u),
                         [](const auto& info) {
                           return info.param == 0 ? std::string("Burst") : "Byte" + std::to_string(info.param) + "ns";
                         });

// A module whose transmitter is looked at late (a server thread that
// slept past the time) still sends the delayed answer of a send byte by
// byte at the line rate, and the status report after it.
class Pacing : public ClockedModule {};

TEST_F(Pacing, DelayedAnswerOfASendLeavesByteByByte) {
  hwsim::ModemSettings s = hwsim::up_and_registered();
  s.timing.sms_send_ms = 300;
  s.timing.status_report_ms = 5000;
  make(s);
  const uint64_t byte_ns = s.timing.byte_ns;
  talk("AT+CMGF=1;+CNMI=2,1,0,1,0;+CSMP=49,167,0,0\r");
  talk("AT+CMGS=\"+15550001111\"\r");
  talk("Hi\x1a", 10);
  struct Late {
    uint64_t sleep_ms;  // the server's sleep, past the time of the answer
    std::string expected;
  };
  for (const Late& late : {Late{400, "\r\n+CMGS: 1\r\n\r\nOK\r\n"}, Late{5500, "\r\n+CDS: 6,1,\"+15550001111\",145,"}}) {
    now_ += late.sleep_ms * MS;
    std::string all = module_->transmit();
    ASSERT_EQ(all.size(), 1u) << "a late look gives one byte, not all that were due: " << all;
    uint64_t before = now_;
    for (const TimedByte& b : run_timed_ms(10)) {
      EXPECT_EQ(b.t_ns - before, byte_ns) << "byte " << all.size();
      before = b.t_ns;
      all += b.byte;
    }
    EXPECT_EQ(all.substr(0, late.expected.size()), late.expected);
  }
}

// A server a byte or two late catches up (the line stays full); one late
// by more sends from then on.
TEST_F(Pacing, SmallLagIsCaughtUpLargeOneSlips) {
  hwsim::ModemSettings s = hwsim::up_and_registered();
  make(s);
  const uint64_t byte_ns = s.timing.byte_ns;
  module_->receive("AT+CGMI\r");
  std::string echo = module_->transmit();  // the echo's first byte, now
  ASSERT_EQ(echo, "A");
  now_ += 2 * byte_ns;
  EXPECT_EQ(module_->transmit(), "T+") << "two bytes due by now";
  now_ += 10 * byte_ns;
  EXPECT_EQ(module_->transmit(), "C") << "ten behind: one byte now";
  now_ += byte_ns;
  EXPECT_EQ(module_->transmit(), "G");
}

}  // namespace
