// A program on the hardware layer started with some of its standard
// descriptors closed: each is open on /dev/null before the layer opens
// anything, so that nothing of the board (the serial port above all) is
// given one of those numbers.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "tests/support/child.h"

namespace {

struct Closed {
  const char* name;
  bool stdin_closed, stdout_closed, stderr_closed;
  const char* seen;  // what the probe finds on 0, 1 and 2
};
void PrintTo(const Closed& c, std::ostream* os) { *os << c.name; }

class StandardStreams : public ::testing::TestWithParam<Closed> {};

TEST_P(StandardStreams, ClosedOnesAreOpenOnDevNullAfterStartUp) {
  const Closed& c = GetParam();
  char dir[] = "/tmp/standard_streams_test.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string report = std::string(dir) + "/report";
  testsupport::ChildOptions options;
  options.close_stdin = c.stdin_closed;
  options.close_stdout = c.stdout_closed;
  options.close_stderr = c.stderr_closed;
  options.timeout_s = 30;
  testsupport::ChildResult r = testsupport::run_child(
      testsupport::bin_path("standard_streams_probe"), {"standard_streams_probe", report}, options);
  std::string seen;
  std::getline(std::ifstream(report), seen);
  std::remove(report.c_str());
  rmdir(dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(seen, c.seen);
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, StandardStreams,
    ::testing::Values(Closed{"NoneClosed", false, false, false, "other other other"},
                      Closed{"InputClosed", true, false, false, "null other other"},
                      Closed{"OutputClosed", false, true, false, "other null other"},
                      Closed{"ErrorClosed", false, false, true, "other other null"},
                      Closed{"AllClosed", true, true, true, "null null null"}),
    [](const ::testing::TestParamInfo<Closed>& info) { return std::string(info.param.name); });

}  // namespace
