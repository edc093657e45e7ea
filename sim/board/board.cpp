// The simulated board: its root folder, its configuration and its faults.
#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "sim/board/environment.h"
#include "sim/board/file_stream.h"
#include "sim/board/kernel_devices.h"
#include "sim/board/recordings.h"
#include "sim/board/register_block.h"
#include "sim/board/remove_tree.h"
#include "sim/board/seam.h"
#include "sim/devices/default_devices.h"
#include "sim/common/monotonic.h"
#include "sim/common/board_clock.h"
#include "sim/sim.h"

namespace hwsim {
namespace {

// Large enough for the last block the hardware layer maps (BSC1, one page
// from the peripheral base + 0x804000).
constexpr off_t DEV_MEM_END_PAST_BASE = 0x805000;

const char* const DEFAULT_REVISION = "a02082";

// The new-style revision code (bit 23 set) names the processor in bits 12
// to 15; 3 is the BCM2711 of the Pi 4.
constexpr unsigned long REVISION_NEW_STYLE = 1ul << 23;
constexpr unsigned REVISION_PROCESSOR_SHIFT = 12;
constexpr unsigned long REVISION_PROCESSOR_MASK = 0xF;
constexpr unsigned long PROCESSOR_BCM2711 = 3;
constexpr unsigned long PROCESSOR_BCM2712 = 4;

constexpr uint32_t PI3_PERIPHERAL_BASE = 0x3F000000;
constexpr uint32_t PI4_PERIPHERAL_BASE = 0xFE000000;
// The VPU clock the BSC and SPI dividers divide: the firmware's default at
// rest on a Pi 2/3, and on a Pi 4.
constexpr uint64_t PI3_CORE_CLOCK_HZ = 250000000;
constexpr uint64_t PI4_CORE_CLOCK_HZ = 500000000;
// The Pi 5's RP1 clocks its I2C and SPI controllers at 200 MHz.
constexpr uint64_t PI5_CORE_CLOCK_HZ = 200000000;
constexpr uint64_t MIN_CORE_CLOCK_HZ = 1000000;
constexpr uint64_t MAX_CORE_CLOCK_HZ = 2000000000;

// soc/ranges as the boards' device trees give it: child address, parent
// address (two cells on the Pi 4), size. Constant data: the board starts
// while the program's globals are still being constructed.
constexpr uint32_t PI3_SOC_RANGES[] = {0x7E000000, 0x3F000000, 0x01000000,
                                       0x40000000, 0x40000000, 0x00001000};
constexpr uint32_t PI4_SOC_RANGES[] = {0x7E000000, 0x00000000, 0xFE000000, 0x01800000,
                                       0x7C000000, 0x00000000, 0xFC000000, 0x02000000,
                                       0x40000000, 0x00000000, 0xFF800000, 0x00800000};
// The Pi 5's soc node: its parent addresses lie above 4 GB (0x10_7C000000).
constexpr uint32_t PI5_SOC_RANGES[] = {0x7C000000, 0x00000010, 0x7C000000, 0x04000000,
                                       0x40000000, 0x00000000, 0xC0000000, 0x00800000};
// The root's #address-cells: one cell on the Pi 2 and 3, two on the Pi 4 and 5.
constexpr uint32_t ONE_ADDRESS_CELL = 1;
constexpr uint32_t TWO_ADDRESS_CELLS = 2;
// The root's compatible strings, each ended by a zero.
constexpr char PI3_COMPATIBLE[] = "raspberrypi,3-model-b\0brcm,bcm2837";
constexpr char PI4_COMPATIBLE[] = "raspberrypi,4-model-b\0brcm,bcm2711";
constexpr char PI5_COMPATIBLE[] = "raspberrypi,5-model-b\0brcm,bcm2712";

struct Board {
  std::string root;
  pid_t owner = 0;  // the process that made the root folder removes it
  std::set<std::string> faults;
  std::map<std::string, int> lookups;
};

void remove_root();

void on_fatal_signal(int sig) {
  int interrupted_errno = errno;  // a handler leaves errno as it found it
  flush_recordings();
  remove_root();
  std::signal(sig, SIG_DFL);
  errno = interrupted_errno;
  std::raise(sig);
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string revision_code() {
  std::string revision = env("HWSIM_REVISION");
  return revision.empty() ? DEFAULT_REVISION : revision;
}

// The code as a number; false when it is no hex number.
bool revision_value(unsigned long& value) {
  std::string code = revision_code();
  char* end = nullptr;
  value = std::strtoul(code.c_str(), &end, 16);
  return !code.empty() && *end == '\0';
}

std::string device_tree_cells(const uint32_t* cells, size_t count) {
  std::string bytes;
  for (size_t i = 0; i < count; ++i) {
    uint32_t cell = cells[i];
    for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((cell >> shift) & 0xFF);
  }
  return bytes;
}

// proc/device-tree, as the firmware leaves it for the kernel: soc/ranges
// and system/linux,revision (the code of HWSIM_REVISION, when it is one).
// HWSIM_DEVICE_TREE=none leaves it out, as on a board without one.
void make_device_tree(const std::string& root) {
  std::string choice = env("HWSIM_DEVICE_TREE");
  if (choice == "none") return;
  if (!choice.empty()) bad_setting("HWSIM_DEVICE_TREE", "must be none or unset, not '" + choice + "'");
  for (const char* dir : {"/proc/device-tree", "/proc/device-tree/soc", "/proc/device-tree/system"}) {
    mkdir((root + dir).c_str(), 0755);
  }
  std::string ranges;
  std::string compatible;
  uint32_t cells = TWO_ADDRESS_CELLS;
  switch (soc()) {
    case Soc::BCM2711:
      ranges = device_tree_cells(PI4_SOC_RANGES, std::size(PI4_SOC_RANGES));
      compatible.assign(PI4_COMPATIBLE, sizeof PI4_COMPATIBLE);
      break;
    case Soc::BCM2712:
      ranges = device_tree_cells(PI5_SOC_RANGES, std::size(PI5_SOC_RANGES));
      compatible.assign(PI5_COMPATIBLE, sizeof PI5_COMPATIBLE);
      break;
    case Soc::BCM2837:
      ranges = device_tree_cells(PI3_SOC_RANGES, std::size(PI3_SOC_RANGES));
      compatible.assign(PI3_COMPATIBLE, sizeof PI3_COMPATIBLE);
      cells = ONE_ADDRESS_CELL;
      break;
  }
  write_file(root + "/proc/device-tree/soc/ranges", ranges);
  write_file(root + "/proc/device-tree/compatible", compatible);
  write_file(root + "/proc/device-tree/#address-cells", device_tree_cells(&cells, 1));
  unsigned long value = 0;
  if (revision_value(value)) {
    const uint32_t code = static_cast<uint32_t>(value);
    write_file(root + "/proc/device-tree/system/linux,revision", device_tree_cells(&code, 1));
  }
}

// What a Cortex-A53 (BCM2837) or Cortex-A72 (BCM2711) core shows to a
// 32-bit kernel.
struct CpuLines {
  const char* model_name;
  const char* bogomips;
  const char* part;
  const char* revision;
  const char* hardware;
  const char* model;
};
constexpr CpuLines PI3_CPU = {"ARMv7 Processor rev 4 (v7l)", "38.40", "0xd03", "4", "BCM2835",
                              "Raspberry Pi 3 Model B Rev 1.2"};
constexpr CpuLines PI4_CPU = {"ARMv7 Processor rev 3 (v7l)", "108.00", "0xd08", "3", "BCM2711",
                              "Raspberry Pi 4 Model B Rev 1.1"};
// A Cortex-A76 of the BCM2712 under a 32-bit user space.
constexpr CpuLines PI5_CPU = {"ARMv8 Processor rev 1 (v8l)", "108.00", "0xd0b", "1", "BCM2712",
                              "Raspberry Pi 5 Model B Rev 1.0"};

// The text of proc/cpuinfo; false when HWSIM_CPUINFO names a file that cannot
// be read, which then leaves the board without a cpuinfo at all.
bool cpuinfo_text(std::string& text) {
  std::string file = env("HWSIM_CPUINFO");
  if (!file.empty()) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    std::stringstream read;
    read << in.rdbuf();
    text = read.str();
    return true;
  }
  const CpuLines& cpu_lines = soc() == Soc::BCM2711 ? PI4_CPU : soc() == Soc::BCM2712 ? PI5_CPU : PI3_CPU;
  text.clear();
  for (int cpu = 0; cpu < 4; ++cpu) {
    text += "processor\t: " + std::to_string(cpu) + "\n";
    text += std::string("model name\t: ") + cpu_lines.model_name + "\n";
    text += std::string("BogoMIPS\t: ") + cpu_lines.bogomips + "\n";
    text += "Features\t: half thumb fastmult vfp edsp neon vfpv3 tls vfpv4 idiva idivt vfpd32 lpae evtstrm crc32\n";
    text += "CPU implementer\t: 0x41\nCPU architecture: 7\nCPU variant\t: 0x0\n";
    text += std::string("CPU part\t: ") + cpu_lines.part + "\n";
    text += std::string("CPU revision\t: ") + cpu_lines.revision + "\n\n";
  }
  text += std::string("Hardware\t: ") + cpu_lines.hardware + "\n";
  text += "Revision\t: " + revision_code() + "\n";
  text += "Serial\t\t: 00000000c0ffee42\n";
  text += std::string("Model\t\t: ") + cpu_lines.model + "\n";
  return true;
}

const char* const OWNER_FILE = "/.owner";

// Root folders of boards whose process was killed (a test's child ended with
// SIGKILL cannot clean up): removed when the next board starts.
void sweep_stale_roots() {
  glob_t found{};
  if (glob("/tmp/hwsim-*", GLOB_NOSORT | GLOB_ONLYDIR, nullptr, &found) != 0) {
    globfree(&found);
    return;
  }
  for (size_t i = 0; i < found.gl_pathc; ++i) {
    std::string dir = found.gl_pathv[i];
    std::ifstream owner(dir + OWNER_FILE);
    long pid = 0;
    if (!(owner >> pid) || pid <= 0) continue;  // still being made, or not ours
    if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    remove_tree(dir.c_str());
  }
  globfree(&found);
}

void make_root(Board& b) {
  sweep_stale_roots();
  char templ[] = "/tmp/hwsim-XXXXXX";
  if (!mkdtemp(templ)) {
    std::fprintf(stderr, "hwsim: cannot make the board's root folder in /tmp: %s\n",
                 std::strerror(errno));
    std::exit(1);
  }
  b.root = templ;
  b.owner = getpid();
  write_file(b.root + OWNER_FILE, std::to_string(b.owner) + "\n");
  for (const char* dir : {"/proc", "/dev", "/sys", "/sys/class", "/sys/class/gpio"}) {
    mkdir((b.root + dir).c_str(), 0755);
  }
  std::string cpuinfo;
  if (!b.faults.count("cpuinfo") && cpuinfo_text(cpuinfo)) {
    write_file(b.root + "/proc/cpuinfo", cpuinfo);
  }
  make_device_tree(b.root);
  if (!b.faults.count("devmem")) {
    int fd = open((b.root + "/dev/mem").c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(peripheral_base()) + DEV_MEM_END_PAST_BASE) != 0) {
      std::fprintf(stderr, "hwsim: cannot make the stand-in /dev/mem: %s\n", std::strerror(errno));
      std::exit(1);
    }
    close(fd);
  }
}

Board* the_board = nullptr;

void remove_root() {
  if (the_board && the_board->owner == getpid() && !the_board->root.empty()) {
    remove_tree(the_board->root.c_str());
  }
}

Board& board() {
  // Made on first use: the hardware layer's globals are constructed before
  // main, and the first of them already needs the board. Never destroyed, so
  // that threads still running at exit find it intact.
  static Board* b = [] {
    auto* made = new Board;
    // The thread that starts the board is the program's main thread: virtual
    // time waits for it.
    clock_take_part();
    made->faults = faults_from_env();
    strict();  // checked at start, as every setting is
    core_clock_hz();
    the_board = made;
    make_root(*made);
    std::atexit(remove_root);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      if (std::signal(sig, SIG_IGN) != SIG_IGN) std::signal(sig, on_fatal_signal);
    }
    start_uart(made->root);
    start_sysfs_gpio(made->root);
    start_kernel_devices(made->root, made->faults);
    restore_bus_devices();
    start_recordings();
    return made;
  }();
  return *b;
}

}  // namespace

std::recursive_mutex& board_lock() {
  static auto* lock = new std::recursive_mutex;
  return *lock;
}

const std::string& root() { return board().root; }

Soc soc() {
  static const Soc chosen = [] {
    unsigned long code = 0;
    if (!revision_value(code) || !(code & REVISION_NEW_STYLE)) return Soc::BCM2837;
    unsigned long processor = (code >> REVISION_PROCESSOR_SHIFT) & REVISION_PROCESSOR_MASK;
    if (processor == PROCESSOR_BCM2712) return Soc::BCM2712;
    return processor == PROCESSOR_BCM2711 ? Soc::BCM2711 : Soc::BCM2837;
  }();
  return chosen;
}

uint64_t core_clock_hz() {
  static const uint64_t hz = [] {
    std::string value = env("HWSIM_CORE_CLOCK");
    if (value.empty()) {
      if (soc() == Soc::BCM2712) return PI5_CORE_CLOCK_HZ;
      return soc() == Soc::BCM2711 ? PI4_CORE_CLOCK_HZ : PI3_CORE_CLOCK_HZ;
    }
    char* end = nullptr;
    errno = 0;
    unsigned long long parsed = std::strtoull(value.c_str(), &end, 10);
    if (value[0] < '0' || value[0] > '9' || *end != '\0' || errno != 0 || parsed < MIN_CORE_CLOCK_HZ ||
        parsed > MAX_CORE_CLOCK_HZ) {
      bad_setting("HWSIM_CORE_CLOCK", "must be the core clock in Hz, from 1000000 to 2000000000, not '" +
                                          value + "'");
    }
    return static_cast<uint64_t>(parsed);
  }();
  return hz;
}

uint32_t peripheral_base() { return soc() == Soc::BCM2711 ? PI4_PERIPHERAL_BASE : PI3_PERIPHERAL_BASE; }

bool fault(const std::string& name) {
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  return board().faults.count(name) != 0;
}

void set_fault(const std::string& name, bool on) {
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  if (on) {
    board().faults.insert(name);
  } else {
    board().faults.erase(name);
  }
}

uint64_t now_ns() { return monotonic_ns(); }

int path_lookups(const std::string& path) {
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  auto it = board().lookups.find(path);
  return it == board().lookups.end() ? 0 : it->second;
}

namespace seam {

std::string board_path(const char* path) {
  Board& b = board();
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  ++b.lookups[path];
  if (path[0] != '/') return path;
  sysfs_gpio_lookup(path);
  return b.root + path;
}

}  // namespace seam
}  // namespace hwsim
