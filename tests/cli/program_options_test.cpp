// The command line of the console and the examples, read into the settings
// of a run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/program_options.h"

namespace {

// Null accepts the operands and a message refuses them; the "#31#" case finds that message in why.
// It reads operands[0] unchecked, so it needs at least one operand.
const char* refuseHash(char** operands) {
  return operands[0][0] == '#' ? "NUMBER must not begin with #" : nullptr;
}

const cli::Program CALL_LIKE = {"call", "NUMBER", "Calls.", 1, refuseHash};

struct Parsed {
  cli::Outcome outcome;
  cli::Settings settings;
  std::string why;
};

// The settings point into argv, so it lives until the next parse.
Parsed parse(std::vector<std::string> args) {
  static std::vector<std::string> keep;
  static std::vector<char*> argv;
  keep = std::move(args);
  argv.clear();
  // The pointers are taken only once keep holds its final strings, since growing or reassigning it
  // would leave them dangling. They must be writable, hence &a[0] rather than c_str().
  for (std::string& a : keep) argv.push_back(&a[0]);
  // Starting from Wrong and the defaults means that a setting no option touches still shows its
  // default to the test.
  Parsed p{cli::Outcome::Wrong, cli::DEFAULTS, ""};
  p.outcome = cli::parse(static_cast<int>(argv.size()), argv.data(), CALL_LIKE, p.settings, p.why);
  return p;
}

TEST(ProgramOptions, WithoutOptionsTheSettingsAreTheDefaults) {
  Parsed p = parse({"call", "123"});
  ASSERT_EQ(p.outcome, cli::Outcome::Run) << p.why;
  EXPECT_STREQ(p.settings.device, "/dev/ttyAMA0");
  EXPECT_EQ(p.settings.baud, 115200);
  EXPECT_EQ(p.settings.powerKey, 4);
  EXPECT_EQ(p.settings.registrationWaitMs, 60000u);
  ASSERT_EQ(p.settings.operandCount, 1);
  EXPECT_STREQ(p.settings.operands[0], "123");
}

TEST(ProgramOptions, EveryOptionInBothFormsReachesTheSettings) {
  Parsed p = parse({"call", "-d", "/dev/ttyS0", "--baud=9600", "--power-key", "17", "--network-wait=5", "123"});
  ASSERT_EQ(p.outcome, cli::Outcome::Run) << p.why;
  EXPECT_STREQ(p.settings.device, "/dev/ttyS0");
  EXPECT_EQ(p.settings.baud, 9600);
  EXPECT_EQ(p.settings.powerKey, 17);
  // The option is given in seconds and stored in milliseconds: 5 becomes 5000.
  EXPECT_EQ(p.settings.registrationWaitMs, 5000u);

  p = parse({"call", "--device=/dev/ttyUSB0", "-b", "230400", "--no-power-key", "123"});
  ASSERT_EQ(p.outcome, cli::Outcome::Run) << p.why;
  EXPECT_STREQ(p.settings.device, "/dev/ttyUSB0");
  EXPECT_EQ(p.settings.baud, 230400);
  EXPECT_EQ(p.settings.powerKey, cli::NO_POWER_KEY);
}

// The first operand ends the options, and so does "--": what follows is an
// operand even when it begins with "-".
TEST(ProgramOptions, OperandsEndTheOptions) {
  Parsed p = parse({"call", "--", "-1"});
  ASSERT_EQ(p.outcome, cli::Outcome::Run) << p.why;
  ASSERT_EQ(p.settings.operandCount, 1);
  EXPECT_STREQ(p.settings.operands[0], "-1");
  // 123 ends the options, so --baud and 9600 count as operands too, which makes the 3 in the
  // message.
  p = parse({"call", "123", "--baud", "9600"});
  EXPECT_EQ(p.outcome, cli::Outcome::Wrong);
  EXPECT_EQ(p.why, "expected NUMBER, got 3 arguments");
  p = parse({"call", "#31#"});
  EXPECT_EQ(p.outcome, cli::Outcome::Wrong);
  EXPECT_EQ(p.why, "NUMBER must not begin with #");
}

TEST(ProgramOptions, HelpAndVersionWinOverWhatFollows) {
  // Neither the unknown option after --help nor the lack of a NUMBER turns the outcome into Wrong.
  EXPECT_EQ(parse({"call", "--help", "--bogus"}).outcome, cli::Outcome::Help);
  EXPECT_EQ(parse({"call", "-V"}).outcome, cli::Outcome::Version);
  // Help takes no value, so attaching one is an error rather than a request for help.
  EXPECT_EQ(parse({"call", "--help=1"}).outcome, cli::Outcome::Wrong);
}

TEST(ProgramOptions, ValuesOutsideTheirRangeAreRefused) {
  // Being a positive number is not enough: 12345 and 460800 are refused as well, and so are
  // trailing letters and an empty value.
  for (const char* rate : {"0", "-9600", "12345", "9600x", "460800", ""}) {
    SCOPED_TRACE(rate);
    EXPECT_EQ(parse({"call", "--baud", rate, "123"}).outcome, cli::Outcome::Wrong);
  }
  // 54 is one past the last GPIO, 53; 2 is refused although a pin of that number exists.
  for (const char* pin : {"54", "-1", "2", "4a"}) {
    SCOPED_TRACE(pin);
    EXPECT_EQ(parse({"call", "--power-key", pin, "123"}).outcome, cli::Outcome::Wrong);
  }
  // The option is the last argument, so no value follows it.
  Parsed p = parse({"call", "--baud"});
  EXPECT_EQ(p.why, "--baud needs a rate");
  // An empty value after "=" is reported as a missing one.
  p = parse({"call", "--device=", "123"});
  EXPECT_EQ(p.why, "--device needs a path");
}

}  // namespace
