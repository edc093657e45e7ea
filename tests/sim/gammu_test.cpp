// gammu, the SMS program of Debian, in its default settings against
// modem-sim on a pty: what a client that nobody here wrote sends, and
// whether it finds in the answers what the module holds. Skips where gammu
// is not installed (.ci/run installs it).
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "sim/modem/sms/gsm_alphabet.h"
#include "sim/modem/sms/pdu_codec.h"
#include "tests/support/child.h"
#include "tests/support/files.h"

namespace {

using testsupport::read_file;

using Clock = std::chrono::steady_clock;

const char GAMMU[] = "/usr/bin/gammu";

// The SIM's messages at start: a 7-bit text holding "OK" and characters of
// the extension table, one the 7-bit
// alphabet cannot hold (stored as UCS2), and one long enough for two parts.
const std::string LONG_TEXT = std::string(100, 'a') + " " + std::string(100, 'b');
// One message a line: sender, tab, timestamp, tab, text. The literals are split after some hex
// escapes, as in "\xac" "5", because a hex escape takes in the hex digits that follow it and would
// swallow the 5. The three messages fill four places of the store, since the 201 characters of
// LONG_TEXT need two parts; the counts and locations in the tests rest on that.
const std::string SIM_MESSAGES =
    "+447700900123\t26/12/22,06:10:00+04\tOK, see you at 6 near the station [\xe2\x82\xac" "5]\n"
    "+447700900124\t26/12/22,07:15:00+04\tGr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln \xe2\x80\x93 \xc3\xa7" "a va?\n"
    "+447700900125\t26/12/22,08:20:00+04\t" + LONG_TEXT + "\n";

// The status stays -1 when the command could not be started, which no exit code equals, so a check
// for 0 fails then too.
struct GammuRun {
  int status = -1;
  std::string out;  // standard output and error
};

// Gives each test a modem-sim process and a folder of its own, so that message references, store
// locations and the log of received bytes start afresh. The tests run gammu as separate processes
// against that one simulator, which keeps its state between them.
class Gammu : public ::testing::Test {
 protected:
  // The two input files are written before the simulator starts, and SetUp returns once its first
  // output is there, so a test can call gammu at once.
  void SetUp() override {
    if (access(GAMMU, X_OK) != 0) GTEST_SKIP() << "gammu is not installed (apt-get install gammu)";
    char folder[] = "/tmp/gammu-test-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    std::ofstream(folder_ + "/sms") << SIM_MESSAGES;
    std::ofstream(folder_ + "/gammurc") << "[gammu]\ndevice = " << folder_ << "/modem\nconnection = at\n";
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    // Built before the fork, so that the child has little left to do but redirect its output and
    // exec.
    testsupport::ReadyProgram sim(testsupport::bin_path("modem-sim"),
                                  {"modem-sim", "--link", folder_ + "/modem", "--log", folder_ + "/received"},
                                  {{"HWSIM_MODEM_SMS", folder_ + "/sms"}, {"HWSIM_MODEM_SMS_SEND_MS", "200"}});
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      sim.exec();
      // Reached when exec fails. _exit ends the child without running the exit handlers or
      // flushing the stdio buffers it has copied from the test program.
      _exit(127);
    }
    close(out[1]);
    // Serving once the first line is out.
    pollfd ready{out[0], POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 10000), 1) << "modem-sim did not start";
    close(out[0]);
  }

  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      // Reaps the simulator, so that it has ended before its files are removed.
      waitpid(pid_, nullptr, 0);
    }
    for (const char* name : {"sms", "gammurc", "received", "modem"}) unlink((folder_ + "/" + name).c_str());
    if (!folder_.empty()) rmdir(folder_.c_str());
  }

  // gammu with the settings file and the arguments, as a user types them.
  GammuRun gammu(const std::string& arguments) {
    // The line goes through a shell. Texts with spaces or brackets must come in double quotes, and
    // within those a dollar sign, backquote, backslash or double quote would be changed by the
    // shell.
    std::string command = std::string(GAMMU) + " -c " + folder_ + "/gammurc " + arguments + " 2>&1";
    GammuRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
    // Comes after the output is read to its end: pclose waits for the command, which could block
    // on a full pipe if nobody read it.
    int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
  }

  // Every byte modem-sim has received from gammu.
  std::string received() { return read_file(folder_ + "/received"); }

  // The PDUs gammu sent with AT+CMGS, decoded.
  std::vector<hwsim::pdu::Submit> sent() {
    std::vector<hwsim::pdu::Submit> messages;
    std::string log = received();
    for (size_t at = log.find("AT+CMGS="); at != std::string::npos; at = log.find("AT+CMGS=", at + 1)) {
      // Reading starts at the CR after the header, so the length in AT+CMGS=<length> is not
      // mistaken for the first digits of the PDU. The byte 26 ends it.
      size_t start = log.find('\r', at);
      size_t end = log.find('\x1a', start);
      if (start == std::string::npos || end == std::string::npos) break;
      std::string hex;
      for (char c : log.substr(start, end - start)) {
        // Drops the CR and whatever else in the stretch is not a hex digit.
        if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
      }
      std::string octets;
      hwsim::pdu::Submit message;
      // A PDU that does not decode is left out of the result, so a test must check the number of
      // messages before it looks at one.
      if (hwsim::gsm::from_hex(hex, octets) &&
          hwsim::pdu::decode_submit(octets, message) == hwsim::pdu::Fault::None) {
        messages.push_back(message);
      }
    }
    return messages;
  }

  std::string folder_;
  pid_t pid_ = -1;
};

// A macro, so that a failure is reported at the line of the test. The text is evaluated again for
// the failure message, so pass a variable or a call that may be repeated.
#define EXPECT_HAS(text, part) EXPECT_NE((text).find(part), std::string::npos) << (text)

TEST_F(Gammu, IdentifiesTheModuleAndItsSim) {
  GammuRun r = gammu("identify");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_HAS(r.out, "Manufacturer         : PiGSM Virtual");
  EXPECT_HAS(r.out, "Model                : unknown (VGM-1)");
  EXPECT_HAS(r.out, "Firmware             : VGM1.19.0");
  EXPECT_HAS(r.out, "IMEI                 : 990019000000010");
  EXPECT_HAS(r.out, "SIM IMSI             : 001010000019190");
}

TEST_F(Gammu, ReadsEveryMessageOfTheSimInPduMode) {
  GammuRun r = gammu("getallsms");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_HAS(r.out, "Remote number        : \"+447700900123\"");
  EXPECT_HAS(r.out, "\nOK, see you at 6 near the station [\xe2\x82\xac" "5]\n");
  EXPECT_HAS(r.out, "Coding               : Unicode (no compression)");
  EXPECT_HAS(r.out, "\nGr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln \xe2\x80\x93 \xc3\xa7" "a va?\n");
  EXPECT_HAS(r.out, "SMSC number          : \"+15550000000\"");
  // The long one is kept and listed as its two parts.
  EXPECT_HAS(r.out, "part 1 of 2\n\n" + LONG_TEXT.substr(0, 153) + "\n");
  // A part of a joined 7-bit message holds 153 characters, as its header takes the room of 7 out
  // of 160. The 201 characters split into 153 and 48.
  EXPECT_HAS(r.out, "part 2 of 2\n\n" + LONG_TEXT.substr(153) + "\n");
  // getallsms does not join parts, so the long message counts as two sequences here; geteachsms
  // joins them and finds three.
  EXPECT_HAS(r.out, "4 SMS parts in 4 SMS sequences");
  EXPECT_NE(received().find("AT+CMGL=4\r"), std::string::npos) << "PDU mode, all messages";
}

TEST_F(Gammu, JoinsTheParts) {
  GammuRun r = gammu("geteachsms");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_HAS(r.out, "Concatenated (linked) message, ID (8 bit) 1, 2 parts\n\n" + LONG_TEXT + "\n");
  EXPECT_HAS(r.out, "4 SMS parts in 3 SMS sequences");
}

TEST_F(Gammu, ReadsOneMessage) {
  // The arguments are folder and location.
  GammuRun r = gammu("getsms 1 2");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_HAS(r.out, "Location 2, folder \"Inbox\", SIM memory");
  EXPECT_HAS(r.out, "Remote number        : \"+447700900124\"");
  EXPECT_HAS(r.out, "K\xc3\xb6ln");
}

TEST_F(Gammu, SavesMessagesInTheStore) {
  GammuRun r = gammu("savesms TEXT -folder 2 -sender +447700900123 -text \"Draft two\"");
  EXPECT_EQ(r.status, 0) << r.out;
  // Locations 1 to 4 are taken by the messages the SIM starts with.
  EXPECT_HAS(r.out, "location 5, SIM");
  r = gammu("getsms 1 5");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_HAS(r.out, "folder \"Outbox\", SIM memory");
  EXPECT_HAS(r.out, "Remote number        : \"+447700900123\"");
  EXPECT_HAS(r.out, "\nDraft two\n");
}

TEST_F(Gammu, DeletesEveryMessage) {
  GammuRun r = gammu("deleteallsms 1");
  EXPECT_EQ(r.status, 0) << r.out;
  r = gammu("getallsms");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_HAS(r.out, "0 SMS parts in 0 SMS sequences");
}

struct Sending {
  const char* name;
  const char* arguments;
  std::string text;
  hwsim::pdu::Coding coding;
};

// Must stand in the namespace of Sending, where GoogleTest finds it by the argument's type;
// otherwise it would print the bytes of the struct.
void PrintTo(const Sending& s, std::ostream* os) { *os << s.name; }

class GammuSends : public Gammu, public ::testing::WithParamInterface<Sending> {};

TEST_P(GammuSends, AMessageTheModuleTakesAsSent) {
  const Sending& s = GetParam();
  // The text stands in double quotes for the shell, which limits the characters a Sending may
  // hold.
  GammuRun r = gammu(std::string("sendsms TEXT +447700900123 ") + s.arguments + " -text \"" + s.text + "\"");
  EXPECT_EQ(r.status, 0) << r.out;
  // The first reference of a freshly started simulator.
  EXPECT_HAS(r.out, "OK, message reference=1");
  std::vector<hwsim::pdu::Submit> messages = sent();
  ASSERT_EQ(messages.size(), 1u) << received();
  EXPECT_EQ(messages[0].destination, "+447700900123");
  EXPECT_EQ(messages[0].ud.coding, s.coding);
  // Compared in UTF-8 after decoding, so this covers both gammu's encoding and the coding it
  // announces.
  EXPECT_EQ(messages[0].ud.text, s.text);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, GammuSends,
    ::testing::Values(Sending{"SevenBit", "", "Hello [world] \xe2\x82\xac 5", hwsim::pdu::Coding::Gsm7},
                      // Beyond the 7-bit alphabet: gammu sends it as UCS2.
                      Sending{"Unicode", "-unicode", "Gr\xc3\xbc\xc3\x9f" "e \xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1",
                              hwsim::pdu::Coding::Ucs2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Gammu, ReadsTheServiceCentre) {
  GammuRun r = gammu("getsmsc");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_HAS(r.out, "Number               : \"+15550000000\"");
}

TEST_F(Gammu, ShowsTheNetwork) {
  GammuRun r = gammu("networkinfo");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_HAS(r.out, "Network state        : home network");
  EXPECT_HAS(r.out, "Network              : 001 01");
  EXPECT_HAS(r.out, "LAC 3AF2, CID 9AE1");
  EXPECT_HAS(r.out, "Name in phone        : \"HWSIM NET\"");
  EXPECT_HAS(r.out, "GPRS                 : attached");
}

TEST_F(Gammu, MonitorsSignalAndStore) {
  GammuRun r = gammu("monitor 1");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_HAS(r.out, "Network level        : 54 percent");
  EXPECT_HAS(r.out, "SIM SMS status       : 4 used");
  EXPECT_HAS(r.out, "Network state        : home network");
  EXPECT_HAS(r.out, "Battery level        : 87 percent");
  EXPECT_HAS(r.out, "SIM phonebook        :   2 used,  48 free");
  // Every report it asks for is there.
  EXPECT_HAS(r.out, "Enabling info about calls           : No error.");
  EXPECT_EQ(r.out.find("Unknown error"), std::string::npos) << r.out;
}

TEST_F(Gammu, DialsAndHangsUp) {
  GammuRun r = gammu("dialvoice +447700900123");
  EXPECT_EQ(r.status, 0) << r.out;
  // The semicolon at the end makes it a voice call.
  EXPECT_NE(received().find("+447700900123;\r"), std::string::npos) << received();
  // A second gammu process; the log goes on growing, so it still holds the dialling too.
  r = gammu("cancelcall");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(received().find("AT+CHUP\r"), std::string::npos) << received();
}

}  // namespace
