// modem-sim --print-log: logs of the module's line (HWSIM_MODEM_LOG) made
// here record by record, and one written by the simulated board under
// gsm-console, printed as text.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "sim/modem/packet/hdlc_framing.h"
#include "tests/support/child.h"

namespace {

using testsupport::ChildResult;

// Runs modem-sim --print-log as a child process and compares its exit status, output and error
// text. Most logs are made here: encode() turns Records into the log's bytes, print() writes them
// to a file in the test's own directory, and printFile() runs the program on it. The last test
// prints a log that gsm-console wrote, which checks the format against a real writer. Status 0
// means the log was read to its end, 1 that the file is missing, cut short or no log, and 2 that
// the command line was refused.
struct Record {
  char direction;
  // Nanoseconds, shown as seconds with six decimals: a record 2 s and 5 ns after the first is
  // printed at 2.000000.
  uint64_t t_ns;
  std::string bytes;
};

// A record as the board writes it: direction, time and count in the
// machine's byte order, the bytes.
std::string encode(const Record& r) {
  // The fields are appended one by one, so no padding gets between them: 1 + 8 + 4 = 13 octets of
  // header, then the bytes. A record of "AT\r\n" thus takes 17, the offset at which the next one
  // begins in the error texts below.
  uint32_t count = static_cast<uint32_t>(r.bytes.size());
  std::string out(1, r.direction);
  out.append(reinterpret_cast<const char*>(&r.t_ns), sizeof r.t_ns);
  out.append(reinterpret_cast<const char*>(&count), sizeof count);
  return out + r.bytes;
}

std::string encode(const std::vector<Record>& records) {
  std::string out;
  for (const Record& r : records) out += encode(r);
  return out;
}

class PrintLog : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() writes the name it chose over the X's, so this must be an array and not a literal.
    char name[] = "/tmp/modem_log_print_test.XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override {
    // The log goes first, since rmdir() removes only an empty directory. In a test that wrote no
    // log this call just fails, and its result is not looked at.
    std::remove(path().c_str());
    rmdir(dir_.c_str());
  }
  std::string path() const { return dir_ + "/modem.log"; }

  ChildResult print(const std::string& content) {
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // child opens the file.
    std::ofstream(path(), std::ios::binary) << content;
    return printFile(path());
  }
  // Takes the file's name, so that it also serves for a file that does not exist and for a log
  // that another program wrote.
  static ChildResult printFile(const std::string& file) {
    return testsupport::run_child(testsupport::bin_path("modem-sim"),
                                  {"modem-sim", "--print-log", file});
  }

  std::string dir_;
};

// Being well above zero, it also lets a case stamp a record before the first one without the
// unsigned time wrapping round.
constexpr uint64_t T0 = 7000000000ull;  // any origin: times are shown from the first record
constexpr uint64_t US = 1000, MS = 1000 * US;

struct Listing {
  const char* name;
  std::vector<Record> records;
  std::string shown;
};
// gtest finds this by its name and shows the case's name for a parameter, in place of its raw
// bytes.
void PrintTo(const Listing& c, std::ostream* os) { *os << c.name; }

class PrintedLog : public PrintLog, public ::testing::WithParamInterface<Listing> {};

TEST_P(PrintedLog, ShowsEachStretchOnALine) {
  ChildResult r = print(encode(GetParam().records));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, GetParam().shown);
}

// A line is stamped with the time of its first byte: "AT\r" at 100 us and the "\r\n" at 200 us
// make one line at 0.000100, and the OK after it is at 0.000200. Silence splits a line too: a gap
// of 99 ms keeps "+CM" and "GS" together, one of 100 ms starts a new line. In the data call the IP
// frame has its protocol in one octet (0x21) and no address and control octets, and is still
// named.
INSTANTIATE_TEST_SUITE_P(
    Logs, PrintedLog,
    ::testing::Values(
        // Lines end after each LF and where the direction turns; an answer
        // split over records is one line.
        Listing{"LinesAndTurns",
                {{'H', T0, "AT\r\n"}, {'M', T0 + 100 * US, "AT\r"}, {'M', T0 + 200 * US, "\r\nOK\r\n"},
                 {'H', T0 + 2 * 1000 * MS + 5, "ATI\r\n"}},
                "    0.000000 H AT\\r\\n\n"
                "    0.000100 M AT\\r\\r\\n\n"
                "    0.000200 M OK\\r\\n\n"
                "    2.000000 H ATI\\r\\n\n"},
        Listing{"ControlBytesAndTheBackslash",
                {{'M', T0, std::string("\0\x1a\xff\\\tA\x7f~ ", 9)}},
                "    0.000000 M \\x00\\x1a\\xff\\\\\\tA\\x7f~ \n"},
        // The message prompt has no line end; the text typed after it is
        // the other direction.
        Listing{"PromptWithoutLineEnd",
                {{'M', T0, "\r\n> "}, {'H', T0 + 3 * MS, "Hi\x1a"}},
                "    0.000000 M \\r\\n\n"
                "    0.000000 M > \n"
                "    0.003000 H Hi\\x1a\n"},
        Listing{"SilenceInsideALine",
                {{'M', T0, "+CM"}, {'M', T0 + 99 * MS, "GS"}, {'M', T0 + 199 * MS, ": 5\r\n"}},
                "    0.000000 M +CMGS\n"
                "    0.199000 M : 5\\r\\n\n"},
        // The two directions are stamped on different threads.
        Listing{"TimeBeforeTheFirst", {{'H', T0, "AT\r\n"}, {'M', T0 - 2 * US, "x"}},
                "    0.000000 H AT\\r\\n\n"
                "   -0.000002 M x\n"},
        Listing{"EmptyRecordAndEmptyLog", {{'H', T0, ""}}, ""},
        // From CONNECT to the OK after the escape the line carries PPP: a
        // frame a line, with its protocol and code.
        Listing{"DataCallAsFrames",
                {{'H', T0, "ATD*99#\r"},
                 {'M', T0 + 10 * MS, "ATD*99#\r\r\nCONNECT 115200\r\n"},
                 {'M', T0 + 11 * MS, hwsim::hdlc::encode(std::string("\xff\x03\xc0\x21\x01\x01\x00\x04", 8), ~0u)},
                 {'H', T0 + 20 * MS,
                  hwsim::hdlc::encode(std::string("\xff\x03\xc0\x21\x02\x01\x00\x04", 8), ~0u) +
                      hwsim::hdlc::encode("\x21" + std::string(20, 'i'), 0) + "\x7e\x01\x02\x03\x7e"},
                 {'M', T0 + 30 * MS, hwsim::hdlc::encode(std::string("\xc0\x23\x01\x07\x00\x04", 6), ~0u)},
                 {'H', T0 + 2000 * MS, "+++"},
                 {'M', T0 + 3000 * MS, "\r\nOK\r\n"},
                 {'H', T0 + 3100 * MS, "ATH\r"}},
                "    0.000000 H ATD*99#\\r\n"
                "    0.010000 M ATD*99#\\r\\r\\n\n"
                "    0.010000 M CONNECT 115200\\r\\n\n"
                "    0.011000 M PPP LCP Configure-Request id 1\n"
                "    0.020000 H PPP LCP Configure-Ack id 1\n"
                "    0.020000 H PPP IP 20 octets\n"
                "    0.020000 H PPP frame with a bad FCS (dropped)\n"
                "    0.030000 M PPP PAP Authenticate-Request id 7\n"
                "    2.000000 H +++\n"
                "    3.000000 M \\r\\n\n"
                "    3.000000 M OK\\r\\n\n"
                "    3.100000 H ATH\\r\n"}),
    [](const ::testing::TestParamInfo<Listing>& info) { return std::string(info.param.name); });

TEST_F(PrintLog, EmptyFileIsAnEmptyLog) {
  ChildResult r = print("");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
}

// The second record keeps its 13 octets of header and 6 of its 9 bytes, and none of it is printed.
// The error gives the byte where that record begins, 17, and not the one where the file ends.
TEST_F(PrintLog, LogCutShortPrintsTheWholeRecordsThenFails) {
  std::string whole = encode({{'H', T0, "AT\r\n"}});
  std::string cut = encode({{'M', T0 + MS, "AT\r\r\nOK\r\n"}});
  ChildResult r = print(whole + cut.substr(0, cut.size() - 3));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "    0.000000 H AT\\r\\n\n");
  EXPECT_EQ(r.err, "modem-sim: " + path() + " ends inside the record at byte " +
                       std::to_string(whole.size()) + ": the log was cut short\n");
}

// A record that says it holds 4 GiB and holds four bytes: cut short, with no
// memory taken for what is not there.
TEST_F(PrintLog, RecordLongerThanTheFileIsCutShort) {
  std::string whole = encode({{'H', T0, "AT\r\n"}});
  std::string huge = encode({{'M', T0 + MS, "OK\r\n"}});
  // The count follows the direction and the time, at offset 9. Four octets of FF read as
  // 4294967295 in either byte order.
  const size_t count_at = 1 + sizeof(uint64_t);
  huge.replace(count_at, sizeof(uint32_t), std::string(sizeof(uint32_t), '\xff'));
  ChildResult r = print(whole + huge);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "    0.000000 H AT\\r\\n\n");
  EXPECT_EQ(r.err, "modem-sim: " + path() + " ends inside the record at byte " +
                       std::to_string(whole.size()) + ": the log was cut short\n");
}

TEST_F(PrintLog, FileThatIsNoLogFails) {
  // The stray text begins where a third field of view would be wrong to look: at byte 17, right
  // after the first record, its R (0x52) stands in the direction's place. The record before it is
  // still printed.
  ChildResult r = print(encode({{'H', T0, "AT\r\n"}}) + "Revision: a02082\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "    0.000000 H AT\\r\\n\n");
  EXPECT_EQ(r.err, "modem-sim: " + path() +
                       " is not a log of the module's line (HWSIM_MODEM_LOG): the record at byte 17 "
                       "begins with 0x52, not H or M\n");
}

TEST_F(PrintLog, MissingFileFails) {
  // The directory exists and nothing by this name is ever made in it, so the system's own error
  // text ends the message.
  ChildResult r = printFile(dir_ + "/none");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "modem-sim: cannot read the log " + dir_ + "/none: No such file or directory\n");
}

// No log is written here, yet the status is 2 and not the 1 of a missing file: the command line is
// refused first. The option is refused with another after it, with another before it, and with an
// empty file name.
TEST_F(PrintLog, TakesNoOtherOption) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"modem-sim", "--print-log", path(), "--once"},
        std::vector<std::string>{"modem-sim", "--burst", "--print-log", path()},
        std::vector<std::string>{"modem-sim", "--print-log", ""}}) {
    ChildResult r = testsupport::run_child(testsupport::bin_path("modem-sim"), args);
    EXPECT_EQ(r.status, 2) << args[1];
    // rfind() from position 0 can match only at the start, so this asks whether the error begins
    // with the text.
    EXPECT_EQ(r.err.rfind("modem-sim: --print-log ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("usage: modem-sim"), std::string::npos);
  }
}

// The log the simulated board writes, printed: the console's start-up as the
// module's line carried it.
TEST_F(PrintLog, LogOfTheConsolesStartUp) {
  testsupport::ChildOptions options;
  // The log goes to path(), so printFile() finds it and TearDown() removes it as it does the
  // others.
  options.env = {{"HWSIM_MODEM", "on"}, {"HWSIM_MODEM_REG_MS", "0"}, {"HWSIM_MODEM_LOG", path()}};
  options.input = "ATI\n";
  ChildResult console = testsupport::run_child(testsupport::bin_path("gsm-console"), {"gsm-console"}, options);
  ASSERT_EQ(console.status, 0) << console.err;
  ChildResult r = printFile(path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("    0.000000 H AT\\r\\n\n", 0), 0u) << r.out;
  // These are looked for without their times, which differ from run to run, and each with the
  // space before its direction, so that an H or M within a line's text is less easily taken for
  // it.
  for (const char* line : {" H AT+CGMR\\r\\n\n", " M AT+CGMR\\r\\r\\n\n", " M OK\\r\\n\n", " H ATI\\r\\n\n"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << " in\n" << r.out;
  }
  // Every line is a time, a direction and the bytes.
  size_t lines = 0;
  // The last line's \n is the last byte of the output, so the step after it sets at to the size
  // and the loop ends.
  for (size_t at = 0; at < r.out.size(); at = r.out.find('\n', at) + 1, ++lines) {
    std::string line = r.out.substr(at, r.out.find('\n', at) - at);
    // The time fills columns 0 to 11 with its point at 5, the direction stands at 13 and the text
    // starts at 15. The size is tested first, which keeps the indexes after it in range and asks
    // for at least one character of text.
    EXPECT_TRUE(line.size() > 15 && line[5] == '.' && line[12] == ' ' &&
                (line[13] == 'H' || line[13] == 'M') && line[14] == ' ')
        << line;
  }
  EXPECT_GT(lines, 20u);
}

}  // namespace
