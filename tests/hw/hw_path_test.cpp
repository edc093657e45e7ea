// The choice of the way down, made at start-up: --hw and PIGSM_HW, refused
// when wrong; the Pi 5 board, where the register path cannot serve and the
// kernel path is taken by itself; the console on the kernel path as a user
// without any privilege.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/child.h"

namespace {

using testsupport::ChildOptions;
using testsupport::ChildResult;

// No newline follows the colon, so a typed command is echoed right behind it. answered() relies on
// this: it looks for the prompt, the echo, the answer and a second prompt as one unbroken string,
// so a stray message between them makes it false.
const std::string PROMPT = "Please input the AT command\n:";
// Handed to the child as HWSIM_REVISION, which makes the simulated board present itself as a Pi 5.
const char* const PI5_REVISION = "d04170";
// Compared with the whole of stderr, final newline included: a change of wording in the program
// has to be made here too.
const std::string PI5_REFUSAL =
    "The register path cannot serve this board: a Raspberry Pi 5 (BCM2712) has its GPIO, I2C and SPI "
    "behind the RP1 chip, out of reach of /dev/mem. Use --hw kernel (or PIGSM_HW=kernel), as a user in "
    "the groups gpio, i2c and spi.\n";
// Expected only when neither the option nor the variable names a path; a run that asks for the
// kernel path must leave stderr empty.
const std::string PI5_NOTICE =
    "This board is a Raspberry Pi 5 (BCM2712): the layer goes through the kernel's devices "
    "(/dev/gpiochip*, /dev/i2c-1, /dev/spidev0.*).\n";

// The console with a command typed, on virtual time.
ChildResult console(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env,
                    const std::string& program = "gsm-console") {
  ChildOptions options;
  options.env = std::move(env);
  options.env.emplace_back("HWSIM_CLOCK", "virtual");
  options.input = "AT\r\n";
  // The child's argument list starts with its own name: {"--hw", "kernel"} becomes {"gsm-console",
  // "--hw", "kernel"}. args is a copy, so the caller's table of cases stays as it was.
  args.insert(args.begin(), program);
  return testsupport::run_child(testsupport::bin_path(program), args, options);
}

// The prompt, the command echoed and the module's answer.
bool answered(const ChildResult& r) { return r.out.find(PROMPT + "AT\r\r\nOK\r\n" + PROMPT) != std::string::npos; }

// The words are matched by case: "Kernel" in the variable is refused although "kernel" is
// accepted.
TEST(WayDown, ABadChoiceIsRefusedLikeABadOption) {
  struct {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::string err;
  } cases[] = {
      {"a word of no path", {"--hw", "memory"}, {},
       "gsm-console: --hw: 'memory' is not a way down to the board (kernel or registers)\n"
       "usage: gsm-console [OPTIONS]\n"},
      {"no word", {"--hw"}, {}, "gsm-console: --hw needs kernel or registers\nusage: gsm-console [OPTIONS]\n"},
      {"the variable", {}, {{"PIGSM_HW", "Kernel"}},
       "PIGSM_HW: 'Kernel' is not a way down to the board: kernel or registers\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChildResult r = console(c.args, c.env);
    // Status 2 marks a choice that cannot be understood; a valid choice that the board cannot
    // serve ends with 1 instead.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
    // A command is waiting on stdin, yet not even the prompt may appear: the refusal comes before
    // the console starts.
    EXPECT_EQ(r.out, "");
  }
}

TEST(WayDown, EachWayReachesThePromptAndTheOptionGoesBeforeTheVariable) {
  struct {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
  } cases[] = {
      {"registers by default", {}, {}},
      {"kernel by option", {"--hw", "kernel"}, {}},
      {"kernel by variable", {}, {{"PIGSM_HW", "kernel"}}},
      {"the option first", {"--hw=registers"}, {{"PIGSM_HW", "kernel"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChildResult r = console(c.args, c.env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(answered(r)) << r.out;
  }
}

TEST(WayDown, ThePi5RefusesTheRegisterPathSayingWhatToDo) {
  // The register path is asked for once by option and once by variable, and both must be refused
  // alike. The element type is spelled out because a range-for cannot deduce one from nested
  // braces.
  for (const auto& choice : std::vector<std::pair<std::vector<std::string>, std::vector<std::pair<std::string, std::string>>>>{
           {{"--hw", "registers"}, {{"HWSIM_REVISION", PI5_REVISION}}},
           {{}, {{"HWSIM_REVISION", PI5_REVISION}, {"PIGSM_HW", "registers"}}}}) {
    ChildResult r = console(choice.first, choice.second);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, PI5_REFUSAL);
    EXPECT_EQ(r.out, "") << "nothing started";
  }
}

TEST(WayDown, ThePi5TakesTheKernelPathByItselfAndSaysSoOnce) {
  ChildResult r = console({}, {{"HWSIM_REVISION", PI5_REVISION}});
  EXPECT_EQ(r.status, 0) << r.err;
  // Equality with the full text also proves "once": a second notice would make stderr longer.
  EXPECT_EQ(r.err, PI5_NOTICE);
  EXPECT_TRUE(answered(r)) << r.out;
  // Asked for, it is taken without a word.
  ChildResult asked = console({"--hw", "kernel"}, {{"HWSIM_REVISION", PI5_REVISION}});
  EXPECT_EQ(asked.status, 0) << asked.err;
  EXPECT_EQ(asked.err, "");
  EXPECT_TRUE(answered(asked)) << asked.out;
}

TEST(WayDown, ThePi4sPinChipIsFoundByItsLabelToo) {
  // pinctrl-bcm2711: the console's power key goes through it.
  ChildResult r = console({"--hw", "kernel"}, {{"HWSIM_REVISION", "c03111"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(answered(r)) << r.out;
}

TEST(WayDown, TheExamplesTakeTheOptionAndRunOnThePi5) {
  ChildOptions options;
  // This run bypasses console(), so the virtual clock has to be set here.
  options.env = {{"HWSIM_CLOCK", "virtual"}, {"HWSIM_REVISION", PI5_REVISION}};
  ChildResult r = testsupport::run_child(testsupport::bin_path("send-sms"),
                                         {"send-sms", "--hw", "kernel", "+15550001", "Hi"}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

// HWSIM_FAIL names the three kinds of device to withhold. The probe must still end with status 0,
// since a missing device costs its calls their effect but does not stop the program.
TEST(WayDown, AMissingDeviceIsSaidOnceWithWhatItNeedsAndItsCallsGiveNothing) {
  ChildOptions options;
  options.env = {{"PIGSM_HW", "kernel"}, {"HWSIM_FAIL", "gpiochip,i2c-dev,spidev"}};
  ChildResult r = testsupport::run_child(testsupport::bin_path("kernel_path_probe"), {"kernel_path_probe"}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "No GPIO chip labelled pinctrl-bcm2835, pinctrl-bcm2711 or pinctrl-rp1 could be opened in /dev "
            "(No such file or directory): the pins do nothing (a user in the group gpio may open it)\n"
            "Wire: cannot open /dev/i2c-1: No such file or directory (the kernel's I2C driver comes with "
            "dtparam=i2c_arm=on in config.txt; a user in the group i2c may open it)\n"
            "SPI: cannot open /dev/spidev0.0: No such file or directory (the kernel's SPI driver comes with "
            "dtparam=spi=on in config.txt; a user in the group spi may open it)\n");
  // The probe goes through its three calls twice, while stderr holds each message once: the second
  // round fails silently.
  EXPECT_EQ(r.out, "i2c 1\nspi 0\npin 0\ni2c 1\nspi 0\npin 0\n");
  // With every device there: the bytes go through.
  options.env = {{"PIGSM_HW", "kernel"}};
  r = testsupport::run_child(testsupport::bin_path("kernel_path_probe"), {"kernel_path_probe"}, options);
  EXPECT_EQ(r.err, "");
  // Against the failing run, the i2c result goes from 1 to 0 and the spi result from 0 to 90, in
  // both rounds.
  EXPECT_EQ(r.out, "i2c 0\nspi 90\npin 0\ni2c 0\nspi 90\npin 0\n");
}

TEST(WayDown, TheConsoleOnTheKernelPathNeedsNoPrivilege) {
#if defined(__arm__)
  GTEST_SKIP() << "setpriv is the host's program; this build runs under the emulator";
#else
  // Changing to another user and dropping groups takes root, so an ordinary user's run skips here
  // instead of failing.
  if (geteuid() != 0) GTEST_SKIP() << "only root can run a program as nobody (setpriv)";
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/setpriv";
  ChildOptions options;
  options.env = {{"HWSIM_CLOCK", "virtual"}};
  options.input = "AT\r\n";
  // setpriv replaces itself with the console, so the status and output collected are the console's
  // own. --clear-groups drops the supplementary groups inherited from root, leaving no membership
  // of gpio, i2c or spi to help.
  ChildResult r = testsupport::run_child(
      "/usr/bin/setpriv",
      {"setpriv", "--reuid", "nobody", "--regid", "nogroup", "--clear-groups", testsupport::bin_path("gsm-console"),
       "--hw", "kernel"},
      options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(answered(r)) << r.out;
  // The register path, as the same user, cannot open /dev/mem: the board's
  // stand-in is the user's own file, so this shows only the kernel path's
  // own start-up here; the real /dev/mem is root's.
#endif
}

}  // namespace
