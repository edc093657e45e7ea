// .ci/install-packages, which make run, make test and .ci/run call first: on
// a copy of it beside a list of its own, with dpkg-query, apt-cache, apt-get
// and id stood in for by scripts that report what they were asked.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

const char* const LIST =
    "# the package, then the first command that needs it\n"
    "build-essential          run\n"
    "cmake                    run\n"
    "\n"
    "googletest               test\n"
    "libgtest-dev             test\n"
    "qemu-user                ci\n";

// Installed: the names in FAKE_INSTALLED; known to apt: all but those in
// FAKE_UNKNOWN; apt-get writes its arguments to FAKE_LOG and ends with
// FAKE_APT_STATUS; id -u answers FAKE_UID.
const char* const FAKES[][2] = {
    {"dpkg-query",
     "#!/bin/sh\nfor p in $FAKE_INSTALLED; do [ \"$p\" = \"$3\" ] && { printf installed; exit 0; }; done\n"
     "echo \"dpkg-query: no packages found matching $3\" >&2; exit 1\n"},
    {"apt-cache", "#!/bin/sh\nfor p in $FAKE_UNKNOWN; do [ \"$p\" = \"$2\" ] && exit 100; done\nexit 0\n"},
    {"apt-get", "#!/bin/sh\necho \"apt-get $*\" >> \"$FAKE_LOG\"\nexit ${FAKE_APT_STATUS:-0}\n"},
    {"id", "#!/bin/sh\necho \"$FAKE_UID\"\n"},
};

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const std::string& path, const std::string& text, mode_t mode) {
  std::ofstream(path) << text;
  chmod(path.c_str(), mode);
}

struct Situation {
  const char* name;
  std::string kinds;
  std::string installed, unknown, uid, apt_status;
  int status;
  std::string apt;  // what apt-get was asked, one call a line
  std::string err;
};
void PrintTo(const Situation& s, std::ostream* os) { *os << s.name; }

class InstallPackages : public ::testing::TestWithParam<Situation> {
 protected:
  void SetUp() override {
    char name[] = "/tmp/packages_test.XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
    ASSERT_EQ(mkdir((dir_ + "/ci").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir_ + "/bin").c_str(), 0755), 0);
    writeFile(dir_ + "/ci/install-packages",
              readFile(std::string(TEST_SOURCE_DIR) + "/../.ci/install-packages"), 0755);
    writeFile(dir_ + "/ci/packages", LIST, 0644);
    for (const auto& fake : FAKES) writeFile(dir_ + "/bin/" + fake[0], fake[1], 0755);
  }
  void TearDown() override {
    // A SetUp that failed before the folder was made leaves dir_ empty: the
    // paths below would then name the system's own /bin.
    if (dir_.empty()) return;
    for (const char* file : {"ci/install-packages", "ci/packages", "apt.log", "err"}) {
      std::remove((dir_ + "/" + file).c_str());
    }
    for (const auto& fake : FAKES) std::remove((dir_ + "/bin/" + fake[0]).c_str());
    rmdir((dir_ + "/ci").c_str());
    rmdir((dir_ + "/bin").c_str());
    rmdir(dir_.c_str());
  }
  std::string dir_;
};

TEST_P(InstallPackages, InstallsOrNamesWhatIsMissing) {
  const Situation& s = GetParam();
  std::string command = "PATH='" + dir_ + "/bin':/usr/bin:/bin FAKE_INSTALLED='" + s.installed +
                        "' FAKE_UNKNOWN='" + s.unknown + "' FAKE_UID=" + s.uid +
                        " FAKE_APT_STATUS=" + s.apt_status + " FAKE_LOG='" + dir_ + "/apt.log' '" +
                        dir_ + "/ci/install-packages' " + s.kinds + " 2>'" + dir_ + "/err'";
  FILE* out = popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string printed;
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, out)) > 0) printed.append(buf, n);
  int status = pclose(out);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), s.status);
  EXPECT_EQ(readFile(dir_ + "/apt.log"), s.apt);
  EXPECT_EQ(readFile(dir_ + "/err"), s.err);
  EXPECT_EQ(printed, "");
}

const std::string ALL = "build-essential cmake googletest libgtest-dev qemu-user";
const std::string INSTALL = "apt-get install -y --no-install-recommends ";

INSTANTIATE_TEST_SUITE_P(
    Situations, InstallPackages,
    ::testing::Values(
        Situation{"AllThere", "run test", ALL, "", "1000", "0", 0, "", ""},
        // make run asks for the run packages only.
        Situation{"RunNeedsNoTestPackage", "run", "build-essential cmake", "", "1000", "0", 0, "", ""},
        Situation{"RootInstallsTheMissingOnes", "run test", "build-essential libgtest-dev", "", "0", "0",
                  0, INSTALL + "cmake googletest\n", ""},
        // A machine whose package lists are empty or old.
        Situation{"RootUpdatesFirstWhenAptKnowsOneNot", "run test", "build-essential", "googletest", "0",
                  "0", 0, "apt-get update\n" + INSTALL + "cmake googletest libgtest-dev\n", ""},
        Situation{"CiTakesEveryKind", "run test ci", "cmake", "", "0", "0", 0,
                  INSTALL + "build-essential googletest libgtest-dev qemu-user\n", ""},
        Situation{"UserIsToldTheOneLineToRun", "run test", "build-essential", "", "1000", "0", 1, "",
                  "Packages missing: cmake googletest libgtest-dev. Install them with:\n"
                  "    sudo apt-get install cmake googletest libgtest-dev\n"},
        Situation{"FailedInstallFails", "run", "", "", "0", "100", 100,
                  INSTALL + "build-essential cmake\n", ""},
        Situation{"NoKindIsAUsageError", "", ALL, "", "0", "0", 2, "", "usage: .ci/install-packages KIND... (run, test, ci)\n"}),
    [](const ::testing::TestParamInfo<Situation>& info) { return std::string(info.param.name); });

}  // namespace
