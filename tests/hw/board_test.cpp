// Start-up of the hardware layer on the simulated board: the board revision
// (from cpuinfo or the device tree), the peripheral base and the mapped
// blocks, every start-up failure (in child processes, with the fault
// injected through the board's environment), and the register helpers. One
// file, long as it is: the cases share the start-up probe and its fixtures.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "hw/hw.h"
#include "sim/sim.h"
#include "tests/support/child.h"

// The heap block that start-up maps SPI0 over.
extern void* spi0Mem;

namespace {

using testsupport::bin_path;
using testsupport::ChildOptions;
using testsupport::ChildResult;
using testsupport::run_child;

// Runs board_probe in a child process, with env as the settings of its simulated board. The
// hardware layer starts up once per process, so each board or injected fault needs a process of
// its own. The actions follow the program name as arguments; without them the probe gets its name
// alone.
ChildResult probe(const std::vector<std::pair<std::string, std::string>>& env,
                  const std::vector<std::string>& actions = {}) {
  std::vector<std::string> args = {"board_probe"};
  args.insert(args.end(), actions.begin(), actions.end());
  ChildOptions options;
  options.env = env;
  options.timeout_s = 30;
  return run_child(bin_path("board_probe"), args, options);
}

// A file of our own, removed with the object.
class TempFile {
 public:
  // Writes text to a new file under /tmp. mkstemp fills in the X's in place, so the name must be a
  // writable array and is copied to path_ only afterwards. Failures, a short write among them,
  // abort, because gtest's ASSERT macros return from the function and cannot be used in a
  // constructor.
  explicit TempFile(const std::string& text) {
    char name[] = "/tmp/board-test-cpuinfo-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) std::abort();
    path_ = name;
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
    close(fd);
  }
  // The path is gone once the object leaves its scope, so the object must outlive the child that
  // is given the path.
  ~TempFile() { unlink(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// First part of what start-up writes to its error stream when it finds no revision. The tests
// append the second line, which quotes the line that was searched.
const char* const NO_REVISION = "Unable to determine board revision from /proc/cpuinfo\n";

// ---- the board revision --------------------------------------------------

struct RevisionCase {
  // The code's last character settles rev, and rev settles the block: in the table below, codes
  // ending in 2 or 3 give revision 1 at 0x3f205000, those ending in 1 or e give revision 2 at
  // 0x3f804000.
  const char* code;
  int rev;
  const char* bsc0;  // as board_probe prints it
};

const RevisionCase REVISIONS[] = {
    {"a02082", 1, "bsc0 0x3f205000 0 0 0\n"},  // Pi 3 B
    {"a22082", 1, "bsc0 0x3f205000 0 0 0\n"},
    {"a020d3", 1, "bsc0 0x3f205000 0 0 0\n"},  // Pi 3 B+
    {"0002", 1, "bsc0 0x3f205000 0 0 0\n"},
    {"0003", 1, "bsc0 0x3f205000 0 0 0\n"},
    {"a01041", 2, "bsc0 0x3f804000 0 0 0\n"},  // Pi 2 B
    {"000e", 2, "bsc0 0x3f804000 0 0 0\n"},
    {"9000c1", 2, "bsc0 0x3f804000 0 0 0\n"},  // Pi Zero W
};

TEST(BoardRevision, CodeOnTheRevisionLineChoosesTheI2cBlock) {
  for (const RevisionCase& c : REVISIONS) {
    SCOPED_TRACE(c.code);
    ChildResult r = probe({{"HWSIM_REVISION", c.code}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The newline belongs to the text searched for, so that "rev 1" is not satisfied by a longer
    // number such as 12.
    EXPECT_NE(r.out.find("rev " + std::to_string(c.rev) + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.bsc0), std::string::npos) << r.out;
    // Serial's construction read the file; Wire's and SPI's answered from REV.
    EXPECT_NE(r.out.find("cpuinfo-lookups 1\n"), std::string::npos) << r.out;
  }
}

// Calls the parser directly, so no child is needed. The lines keep their newline because the
// character before it decides: a02082 ends in 2 and gives 1, a01041 ends in 1 and gives 2. A c or
// the blank of an empty value gives 0, which stands for no revision.
TEST(BoardRevision, LineAsReadDecidesByTheCharacterBeforeTheLineEnd) {
  struct {
    const char* line;
    int rev;
  } cases[] = {
      {"Revision\t: a02082\n", 1},
      {"Revision\t: 0003\n", 1},
      {"Revision\t: a01041\n", 2},
      {"Revision\t: 9000c1\n", 2},
      {"Revision\t: abc\n", 0},
      {"Revision\t: \n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(boardRevisionFromLine(c.line), c.rev);
  }
}

TEST(BoardRevision, ValueWithoutDigitReportsTheLineAndExits) {
  ChildResult r = probe({{"HWSIM_REVISION", "abc"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // Two newlines end the text: the quoted line still carries its own, and one more follows it. The
  // stray opening blanks and parenthesis are part of the message too.
  EXPECT_EQ(r.err, std::string(NO_REVISION) + "  (Info not found in: Revision\t: abc\n\n");
}

// Mainline kernels print no Revision line; the device tree's
// system/linux,revision holds the code then.
const char* const CPUINFO_WITHOUT_REVISION =
    "processor\t: 0\nHardware\t: BCM2835\nSerial\t\t: 00000000c0ffee42\n";

// With this cpuinfo served, HWSIM_REVISION reaches start-up through the device tree alone. The
// last row checks both effects of a code: c03111 ends in 1, so revision 2, and its block lies at
// 0xfe000000 + 0x804000 = 0xfe804000.
TEST(BoardRevision, WithoutRevisionLineTheDeviceTreeGivesTheCode) {
  TempFile cpuinfo(CPUINFO_WITHOUT_REVISION);
  struct {
    const char* code;  // in the device tree
    const char* rev;
    const char* bsc0;
  } cases[] = {
      {"a02082", "rev 1\n", "bsc0 0x3f205000 0 0 0\n"},
      {"0003", "rev 1\n", "bsc0 0x3f205000 0 0 0\n"},
      {"a01041", "rev 2\n", "bsc0 0x3f804000 0 0 0\n"},
      {"c03111", "rev 2\n", "bsc0 0xfe804000 0 0 0\n"},  // Pi 4 B: its own base too
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    ChildResult r = probe({{"HWSIM_CPUINFO", cpuinfo.path()}, {"HWSIM_REVISION", c.code}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(c.rev), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.bsc0), std::string::npos) << r.out;
  }
}

TEST(BoardRevision, NeitherCpuinfoNorDeviceTreeReportsAndExits) {
  // The last line read holds digits; it must not be taken for the revision.
  TempFile cpuinfo(CPUINFO_WITHOUT_REVISION);
  // Two ways for the device tree to give nothing: it is absent, or it is there without the
  // property. The Serial line of the file ends in 2, so taking it for a revision would give 1 and
  // a normal start instead of the exit.
  const std::vector<std::pair<std::string, std::string>> boards[] = {
      {{"HWSIM_CPUINFO", cpuinfo.path()}, {"HWSIM_DEVICE_TREE", "none"}},
      // A device tree without linux,revision.
      {{"HWSIM_CPUINFO", cpuinfo.path()}, {"HWSIM_REVISION", "no-code"}},
  };
  for (const auto& env : boards) {
    // The last setting of each board is the one in which the two differ, so it names the case.
    SCOPED_TRACE(env.back().first + "=" + env.back().second);
    ChildResult r = probe(env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Nothing stands after the colon, since no line matched the label; compare the abc case, where
    // the matching line is quoted.
    EXPECT_EQ(r.err, std::string(NO_REVISION) + "  (Info not found in: \n");
  }
}

// One line has the word in the wrong place, the other in the wrong case. Accepting the second
// would give revision 1, as 0002 ends in 2. The device tree is switched off so that it cannot
// supply a code and hide a wrong match.
TEST(BoardRevision, LabelMustBeginTheLineWithItsCase) {
  TempFile cpuinfo("CPU revision\t: 4\nrevision\t: 0002\n");
  ChildResult r = probe({{"HWSIM_CPUINFO", cpuinfo.path()}, {"HWSIM_DEVICE_TREE", "none"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string(NO_REVISION) + "  (Info not found in: \n");
}

TEST(BoardRevision, TheRevisionLineWinsOverTheDeviceTree) {
  // cpuinfo says a Pi 2 (a01041, revision 2), the device tree a Pi 3
  // (a02082, revision 1).
  TempFile cpuinfo("processor\t: 0\nRevision\t: a01041\n");
  ChildResult r = probe({{"HWSIM_CPUINFO", cpuinfo.path()}, {"HWSIM_REVISION", "a02082"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("rev 2\n"), std::string::npos) << r.out;
  // This count belongs to the test process, not to the child above: its own start-up found a
  // Revision line and so had no reason to look up the device tree's property.
  EXPECT_EQ(hwsim::path_lookups("/proc/device-tree/system/linux,revision"), 0)
      << "this process's cpuinfo has its Revision line";
}

// A cell is exactly four bytes, most significant first: 00 A0 20 82 becomes a02082 and a newline,
// the same ending a cpuinfo line has. Small values are padded to four hex digits, so 2 becomes
// 0002. Three bytes, five bytes or none are refused.
TEST(DeviceTree, RevisionCellBecomesTheTextOfARevisionLine) {
  struct {
    std::vector<uint8_t> bytes;
    const char* text;  // nullptr: not a revision
  } cases[] = {
      {{0x00, 0xA0, 0x20, 0x82}, "a02082\n"},
      {{0x00, 0xC0, 0x31, 0x11}, "c03111\n"},
      {{0x00, 0x00, 0x00, 0x02}, "0002\n"},  // old codes: four digits, as cpuinfo
      {{0x00, 0x00, 0x00, 0x00}, "0000\n"},
      {{0x00, 0xA0, 0x20}, nullptr},
      {{0x00, 0xA0, 0x20, 0x82, 0x00}, nullptr},
      {{}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    // The marker text shows that a refused cell leaves the caller's buffer as it was, besides
    // returning false.
    char text[16] = "untouched";
    bool made = revisionTextFromCell(c.bytes.data(), c.bytes.size(), text, sizeof text);
    EXPECT_EQ(made, c.text != nullptr);
    EXPECT_STREQ(text, c.text ? c.text : "untouched");
  }
}

TEST(BoardRevision, CpuinfoFileServedInstead) {
  // The code differs in effect from the default board's: a02082 would give revision 1, so a 2
  // shows that the served file was read.
  TempFile cpuinfo("processor\t: 0\nHardware\t: BCM2709\nRevision\t: a01041\nSerial\t\t: 1\n");
  ChildResult r = probe({{"HWSIM_CPUINFO", cpuinfo.path()}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("rev 2\n"), std::string::npos) << r.out;
}

// Works on this process's own globals, which start-up has filled before the tests run. The lookup
// count is taken before and after the extra call, and must stay at 1.
TEST(BoardRevision, OnlyTheFirstConstructionReadsCpuinfo) {
  EXPECT_EQ(hwsim::path_lookups("/proc/cpuinfo"), 1);
  // Later calls answer from REV and leave bsc0 alone, whatever it holds.
  const bcm2835_peripheral saved = bsc0;
  // Marker values, unlike anything start-up stores, so that a rewrite of bsc0 by getBoardRev would
  // show.
  bsc0 = {0x12345000, 7, nullptr, nullptr};
  EXPECT_EQ(getBoardRev(), 1);
  EXPECT_EQ(bsc0.phys_base, 0x12345000u);
  EXPECT_EQ(bsc0.dev_fd, 7);
  // bsc0 is shared with the other tests of this process, and GlobalsAfterStartUp checks it. The
  // checks above are EXPECTs, which do not return early, so this line is reached even when one
  // fails.
  bsc0 = saved;
  EXPECT_EQ(hwsim::path_lookups("/proc/cpuinfo"), 1);
}

// ---- the peripheral base ---------------------------------------------------

std::vector<uint8_t> cells(const std::vector<uint32_t>& values) {
  std::vector<uint8_t> bytes;
  for (uint32_t v : values) {
    // Most significant byte first, the order of the device tree: 0x3F000000 becomes 3F 00 00 00.
    // The cast keeps the low eight bits of each shifted value.
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(v >> shift));
  }
  return bytes;
}

// A range starts with the child address, then the parent's. No cell count is given here, so the
// layout shows in the data: a second cell of 0x3F000000 is the base itself, while a second cell of
// 0 means that the third one, 0xFE000000 on the Pi 4, holds it. Cut or empty data gives 0, which
// also means that no base was found.
TEST(DeviceTree, PeripheralBaseIsTheParentAddressOfTheFirstRange) {
  struct {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t base;  // 0: none found
  } cases[] = {
      {"Pi 2 and 3", cells({0x7E000000, 0x3F000000, 0x01000000, 0x40000000, 0x40000000, 0x1000}),
       0x3F000000},
      {"Pi 4, two-cell parent",
       cells({0x7E000000, 0, 0xFE000000, 0x01800000, 0x7C000000, 0, 0xFC000000, 0x02000000}),
       0xFE000000},
      {"Pi 1", cells({0x7E000000, 0x20000000, 0x02000000}), 0x20000000},
      {"first range only, cut after the parent", cells({0x7E000000, 0x3F000000}), 0x3F000000},
      {"one cell", cells({0x7E000000}), 0},
      {"parent cut in two", {0x7E, 0x00, 0x00, 0x00, 0x3F, 0x00}, 0},
      {"two-cell parent cut short", cells({0x7E000000, 0}), 0},
      {"all zero", cells({0, 0, 0, 0}), 0},
      {"empty", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(peripheralBaseFromRanges(c.bytes.data(), c.bytes.size()), c.base);
  }
}

// Here the caller states how many cells the parent address has. With two, the upper one must be 0
// for the address to fit 32 bits; the Pi 5's is 0x10, so the result is 0 although the lower cell
// holds a plausible number.
TEST(DeviceTree, TheRootsAddressCellsDecideTheParentsLayoutAndNothingAbove4GbIsABase) {
  struct {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t cells;
    uint32_t base;
  } cases[] = {
      {"Pi 2 and 3", cells({0x7E000000, 0x3F000000, 0x01000000}), 1, 0x3F000000},
      {"Pi 4", cells({0x7E000000, 0, 0xFE000000, 0x01800000}), 2, 0xFE000000},
      // The Pi 5's parent is 0x10_7C000000: its upper cell is no base.
      {"Pi 5", cells({0x7C000000, 0x10, 0x7C000000, 0x04000000}), 2, 0},
      {"two cells cut short", cells({0x7C000000, 0}), 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(peripheralBaseFromRanges(c.bytes.data(), c.bytes.size(), c.cells), c.base);
  }
  for (uint32_t base : {0x20000000u, 0x3F000000u, 0xFE000000u}) EXPECT_TRUE(knownPeripheralBase(base));
  // The refused values are ones a misread range could yield: 0x10 and 0x7C000000 are the two cells
  // of the Pi 5's parent address, and 0xFC000000 is the parent of the Pi 4's second range.
  for (uint32_t base : {0u, 0x10u, 0x7C000000u, 0xFC000000u}) EXPECT_FALSE(knownPeripheralBase(base));
  const std::vector<uint8_t> two = cells({2});
  EXPECT_EQ(addressCellsFromProperty(two.data(), two.size()), 2u);
  // One byte short of a full cell: the answer is 0, not a number made from the bytes that are
  // there.
  EXPECT_EQ(addressCellsFromProperty(two.data(), 3), 0u);
}

// The addresses follow from base: gpio is base + 0x200000, and the two templates are base +
// 0x205000 and base + 0x804000. On a Pi 4 that makes 0xfe200000, 0xfe205000 and 0xfe804000.
struct BaseCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> env;
  const char* base;
  const char* gpio;
  const char* templates;
  const char* gpioBlock;  // the model a read through the mapping reaches
};

TEST(PeripheralBase, EveryBlockMovesWithTheDeviceTreesBase) {
  const BaseCase cases[] = {
      {"Pi 3", {}, "0x3f000000", "0x3f200000", "0x3f205000 0x3f804000", "GPIO"},
      {"Pi 4", {{"HWSIM_REVISION", "c03111"}}, "0xfe000000", "0xfe200000",
       "0xfe205000 0xfe804000", "GPIO"},
      {"Pi 3 without device tree", {{"HWSIM_DEVICE_TREE", "none"}}, "0x3f000000", "0x3f200000",
       "0x3f205000 0x3f804000", "GPIO"},
      // Without the file the Pi 2/3 base is taken, where a Pi 4 has none of
      // its blocks: the mappings reach no register model.
      {"Pi 4 without device tree",
       {{"HWSIM_REVISION", "c03111"}, {"HWSIM_DEVICE_TREE", "none"}},
       "0x3f000000", "0x3f200000", "0x3f205000 0x3f804000", "OTHER"},
  };
  for (const BaseCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The blocks action makes the probe report which register model each mapping reaches, so the
    // test covers where the mappings lead as well as the printed addresses.
    ChildResult r = probe(c.env, {"blocks"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (std::string line : {std::string("peripheral-base ") + c.base, std::string("gpio-phys ") + c.gpio,
                             std::string("bsc-templates ") + c.templates}) {
      EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << line << " in " << r.out;
    }
    const std::string gpioBlock = c.gpioBlock;
    // One flag serves for the three mappings, as they move together with the base: either each
    // reaches its own model or each reports OTHER.
    const bool reached = gpioBlock == "GPIO";
    for (std::string line : {"block gpio " + gpioBlock, std::string("block bsc1 ") + (reached ? "BSC1" : "OTHER"),
                             std::string("block spi0 ") + (reached ? "SPI0" : "OTHER")}) {
      EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << line << " in " << r.out;
    }
  }
}

TEST(PeripheralBase, Pi4BoardRunsThePinFunctionsAtItsBase) {
  ChildResult r = probe({{"HWSIM_REVISION", "c03111"}}, {"pins"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("read4 1\n"), std::string::npos) << r.out;
  // A count of zero would mean that the pin functions ran without touching the GPIO model at this
  // base. The value 1 read from pin 4 above shows that the actions did run.
  EXPECT_EQ(r.out.find("gpio-accesses 0\n"), std::string::npos) << r.out;
}

// ---- start-up failures ---------------------------------------------------

struct FailureCase {
  // The two streams are kept apart because start-up reports some failures on standard output and
  // others on standard error. A move from one to the other fails the case, but the order of lines
  // between the streams is not compared.
  const char* name;
  std::vector<std::pair<std::string, std::string>> env;
  std::string out;
  std::string err;
  int status;
};

// The texts are compared whole, spelling included, so a changed message in the hardware layer
// needs the same change here. In the /dev/mem case the GPIO step reports on standard output and
// start-up goes on; it is bcm2835_init that ends the process.
TEST(StartUp, FailuresReportOnTheirStreamAndExit) {
  const FailureCase cases[] = {
      {"cpuinfo cannot be opened",
       {{"HWSIM_FAIL", "cpuinfo"}},
       "",
       "Unable to open /proc/cpuinfo. Cannot determine board reivision.\n",
       1},
      {"cpuinfo file to serve does not exist",
       {{"HWSIM_CPUINFO", "/nonexistent/board-test/cpuinfo"}},
       "",
       "Unable to open /proc/cpuinfo. Cannot determine board reivision.\n",
       1},
      {"/dev/mem cannot be opened",
       {{"HWSIM_FAIL", "devmem"}},
       "Failed to open /dev/mem, try checking permissions.\n"
       "Failed to map the physical GPIO registers into the virtual memory space.\n",
       "bcm2835_init: Unable to open /dev/mem: No such file or directory\n",
       1},
      {"BSC1 cannot be mapped",
       {{"HWSIM_FAIL", "bsc1-mmap"}},
       "",
       "bcm2835_init: bsc1 mmap failed: Operation not permitted\n",
       1},
      {"SPI0 cannot be mapped",
       {{"HWSIM_FAIL", "spi0-mmap"}},
       "",
       "bcm2835_init: mmap failed (spi0): Operation not permitted\n",
       1},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    ChildResult r = probe(c.env);
    // No signal: the child must leave by a regular exit with its status, not by a crash.
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// Uses a program of its own, since this fault lies in the heap and not in the board's environment
// settings.
TEST(StartUp, HeapWithoutRoomForSpi0ReportsAndExits) {
  ChildOptions options;
  options.timeout_s = 30;
  ChildResult r = run_child(bin_path("spi0_malloc_fault"), {"spi0_malloc_fault"}, options);
  // The program ends with status 0 and this word at the start of its output when the allocation
  // could not be made to fail. GTEST_SKIP returns from the test, so the checks below are not
  // applied to such a run.
  if (r.status == 0 && r.out.rfind("no-heap-fault", 0) == 0) {
    GTEST_SKIP() << "the sanitizer's allocator cannot be made to fail";
  }
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "bcm2835_init: spi0Mem malloc failed: Cannot allocate memory\n");
}

TEST(StartUp, FailedGpioMappingGoesOnAndPinsTouchNothing) {
  ChildResult r = probe({{"HWSIM_FAIL", "gpio-mmap"}}, {"pins"});
  ASSERT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "mmap: Operation not permitted\n");
  const std::string report =
      "Failed to map the physical GPIO registers into the virtual memory space.\n";
  // Searching backwards from position 0 can match at the very start only, so this asks that the
  // report come before the probe's own lines.
  EXPECT_EQ(r.out.rfind(report, 0), 0u) << r.out;
  // The failure stays with the GPIO block: BSC1 and SPI0 are mapped all the same. Pin 4 reads 0
  // here, where a mapped board gives 1, and no access reaches the GPIO model.
  for (const char* line : {"gpio-mapped 0\n", "bsc1-mapped 1\n", "spi0-mapped 1\n", "read4 0\n",
                           "gpio-accesses 0\n"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << " in " << r.out;
  }
}

TEST(StartUp, PinsOfTheProbeReachTheGpioBlockWhenMapped) {
  // The same actions as above, against a mapped block: the zero above is the
  // guard's doing, not a probe that does nothing.
  ChildResult r = probe({}, {"pins"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("read4 1\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("gpio-accesses 0\n"), std::string::npos) << r.out;
}

TEST(StartUp, TraceFileReceivesAccessesAndPinChanges) {
  // Starts empty and is handed over by path; the child fills it. It is read back after probe has
  // returned, when the child has ended.
  TempFile trace("");
  ChildResult r = probe({{"HWSIM_TRACE", trace.path()}}, {"pins"});
  ASSERT_EQ(r.status, 0) << r.err;
  FILE* in = fopen(trace.path().c_str(), "r");
  ASSERT_NE(in, nullptr);
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, in)) > 0) text.append(buf, n);
  fclose(in);
  // digitalWrite(4, HIGH): one write of bit 4 to output set 0, then the
  // pin's rise that it causes.
  size_t write = text.find(" GPIO 0x1c W 0x00000010\n");
  size_t rise = text.find(" PIN 4 1\n");
  // Both positions must be known to exist before they are compared: npos is the largest size_t, so
  // a missing rise would otherwise pass as coming after the write.
  ASSERT_NE(write, std::string::npos) << text.substr(0, 2000);
  ASSERT_NE(rise, std::string::npos) << text.substr(0, 2000);
  EXPECT_LT(write, rise);
}

// ---- what start-up leaves behind -----------------------------------------

TEST(StartUp, GlobalsAfterStartUp) {
  EXPECT_EQ(peripheralBase(), 0x3F000000u);
  // The GPIO, BSC and SPI0 addresses all depend on the base, yet the file is looked up one time in
  // the whole process.
  EXPECT_EQ(hwsim::path_lookups("/proc/device-tree/soc/ranges"), 1) << "read once";
  EXPECT_EQ(gpio.phys_base, 0x3F200000u);
  EXPECT_GT(gpio.dev_fd, 0);
  EXPECT_NE(gpio.map_base, nullptr);
  // mmap reports failure with MAP_FAILED, which is not null, so the check for null alone would let
  // a failed mapping through.
  EXPECT_NE(gpio.map_base, MAP_FAILED);
  EXPECT_EQ(static_cast<const volatile void*>(gpio.regs), gpio.map_base);

  // The templates are never mapped.
  for (const bcm2835_peripheral* t : {&bsc_rev1, &bsc_rev2}) {
    EXPECT_EQ(t->dev_fd, 0);
    EXPECT_EQ(t->map_base, nullptr);
    EXPECT_EQ(t->regs, nullptr);
  }
  EXPECT_EQ(bsc_rev1.phys_base, 0x3F205000u);
  EXPECT_EQ(bsc_rev2.phys_base, 0x3F804000u);
  // Default board a02082: revision 1, bsc0 copied from bsc_rev1, not mapped.
  EXPECT_EQ(bsc0.phys_base, 0x3F205000u);
  EXPECT_EQ(bsc0.dev_fd, 0);
  EXPECT_EQ(bsc0.map_base, nullptr);
  EXPECT_EQ(bsc0.regs, nullptr);

  EXPECT_NE(bcm2835_bsc01, nullptr);
  EXPECT_NE(spi0, static_cast<volatile uint32_t*>(MAP_FAILED));
  // A mapping placed at a chosen address has to start on a page boundary.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(spi0) % BLOCK_SIZE, 0u);
  // SPI0 replaces the first whole page of the heap block reserved for it.
  uintptr_t heap = reinterpret_cast<uintptr_t>(spi0Mem);
  // Rounds the heap address up to a block boundary. If BLOCK_SIZE is 4096, a heap block at 0x5010
  // gives 0x5010 + 0x1000 - 0x10 = 0x6000. An aligned address is taken as it is, because the
  // formula would move it one whole block too far.
  uintptr_t firstPage = heap % BLOCK_SIZE == 0 ? heap : heap + BLOCK_SIZE - heap % BLOCK_SIZE;
  EXPECT_EQ(reinterpret_cast<uintptr_t>(spi0), firstPage);
  EXPECT_GT(start_program.tv_sec, 0);
}

TEST(StartUp, EachMappingReachesItsBlock) {
  struct {
    volatile uint32_t* regs;
    hwsim::Block block;
  } blocks[] = {
      {gpio.regs, hwsim::Block::GPIO},
      {bcm2835_bsc01, hwsim::Block::BSC1},
      {spi0, hwsim::Block::SPI0},
  };
  for (const auto& b : blocks) {
    SCOPED_TRACE(hwsim::block_name(b.block));
    // Byte offset 0x0C: the GPIO block's function select 3, BSC1's slave
    // address, SPI0's data length; reading it has no side effect.
    hwsim::trace_start();
    // The pointer counts 32-bit words, so + 3 is byte offset 0x0C. The _nb form reads once, which
    // is why one trace entry is expected; ch_peri_read would leave two.
    ch_peri_read_nb(b.regs + 3);
    std::vector<hwsim::Access> t = hwsim::trace_stop();
    // Has to be an ASSERT: the lines below index t[0], which an empty trace does not have.
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].block, b.block);
    EXPECT_EQ(t[0].offset, 0x0Cu);
    EXPECT_FALSE(t[0].write);
  }
}

// ---- register helpers ----------------------------------------------------

struct Expected {
  // One access the trace should hold. Block and offset are left out because expectAccesses checks
  // them against the same scratch register for each entry.
  bool write;
  uint32_t value;
};

// Function select 4 (GPIO 40 to 49, not wired on the board): a plain
// read-write register of the GPIO block.
constexpr uint32_t SCRATCH_OFFSET = 0x10;

class RegisterHelpers : public ::testing::Test {
 protected:
  void SetUp() override {
    hwsim::reset();
    // Set after the reset, which would otherwise clear it. The eight digits differ, so a changed
    // or misplaced digit shows in the result.
    hwsim::poke_register(hwsim::Block::GPIO, SCRATCH_OFFSET, 0x12345678);
  }
  void TearDown() override { hwsim::reset(); }

  // SCRATCH_OFFSET is in bytes and regs counts 32-bit words: 0x10 / 4 is word 4.
  volatile uint32_t* reg() { return gpio.regs + SCRATCH_OFFSET / 4; }

  // Compares the trace with want entry by entry, so order counts as well as number. The sizes are
  // asserted first to keep the indexing of want in range; a mismatch leaves this helper, not the
  // test that called it.
  void expectAccesses(const std::vector<hwsim::Access>& t, const std::vector<Expected>& want) {
    ASSERT_EQ(t.size(), want.size());
    for (size_t i = 0; i < t.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(t[i].block, hwsim::Block::GPIO);
      EXPECT_EQ(t[i].offset, SCRATCH_OFFSET);
      EXPECT_EQ(t[i].write, want[i].write);
      EXPECT_EQ(t[i].value, want[i].value);
    }
  }
};

// The plain read touches the register twice and the _nb form once. The value returned is the same,
// so the trace is what tells them apart.
TEST_F(RegisterHelpers, ReadsReadOnceOrTwice) {
  hwsim::trace_start();
  EXPECT_EQ(ch_peri_read(reg()), 0x12345678u);
  expectAccesses(hwsim::trace_stop(), {{false, 0x12345678}, {false, 0x12345678}});

  hwsim::trace_start();
  EXPECT_EQ(ch_peri_read_nb(reg()), 0x12345678u);
  expectAccesses(hwsim::trace_stop(), {{false, 0x12345678}});
}

TEST_F(RegisterHelpers, WritesWriteOnceOrTwice) {
  hwsim::trace_start();
  ch_peri_write(reg(), 0x0BADF00D);
  expectAccesses(hwsim::trace_stop(), {{true, 0x0BADF00D}, {true, 0x0BADF00D}});
  // The register is looked at after trace_stop, so the trace holds just the accesses made by the
  // helper.
  EXPECT_EQ(hwsim::peek_register(hwsim::Block::GPIO, SCRATCH_OFFSET), 0x0BADF00Du);

  hwsim::trace_start();
  ch_peri_write_nb(reg(), 0x00C0FFEE);
  expectAccesses(hwsim::trace_stop(), {{true, 0x00C0FFEE}});
  EXPECT_EQ(hwsim::peek_register(hwsim::Block::GPIO, SCRATCH_OFFSET), 0x00C0FFEEu);
}

// The result is the old value outside the mask and the new value inside it. In the first row
// 0x12345678 keeps 0x12340078 and takes 0x0000FF00, which gives 0x1234FF78. In the second, a value
// of 0 under mask 0x0FF00000 clears two digits and leaves 0x10045678.
TEST_F(RegisterHelpers, SetBitsChangesOnlyTheMaskedBits) {
  struct {
    uint32_t value, mask, result;
  } cases[] = {
      {0xFFFFFFFF, 0x0000FF00, 0x1234FF78},
      {0x00000000, 0x0FF00000, 0x10045678},
      {0xABCDEF01, 0xFFFFFFFF, 0xABCDEF01},
      // Value bits outside the mask are dropped.
      {0x000000F0, 0x0000000F, 0x12345670},
      // An empty mask still reads twice and writes back what it read, twice.
      {0xFFFFFFFF, 0x00000000, 0x12345678},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "value " << c.value << " mask " << c.mask);
    // Each case starts from the same contents, as the one before has left its own result in the
    // register.
    hwsim::poke_register(hwsim::Block::GPIO, SCRATCH_OFFSET, 0x12345678);
    hwsim::trace_start();
    ch_peri_set_bits(reg(), c.value, c.mask);
    // Both reads must come before the first write, since the written value is built from what was
    // read.
    expectAccesses(hwsim::trace_stop(),
                   {{false, 0x12345678}, {false, 0x12345678}, {true, c.result}, {true, c.result}});
  }
}

}  // namespace
