// The simulated board: its root folder, its configuration and its faults.
#include <fcntl.h>
#include <ftw.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "sim/board/environment.h"
#include "sim/board/register_block.h"
#include "sim/board/seam.h"
#include "sim/devices/default_devices.h"
#include "sim/common/monotonic.h"
#include "sim/sim.h"

namespace hwsim {
namespace {

// Large enough for the last block the hardware layer maps (BSC1 at
// 0x3F804000, one page).
constexpr off_t DEV_MEM_SIZE = 0x3F805000;

const char* const DEFAULT_REVISION = "a02082";

struct Board {
  std::string root;
  pid_t owner = 0;  // the process that made the root folder removes it
  std::set<std::string> faults;
  std::map<std::string, int> lookups;
};

int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
  ::remove(path);
  return 0;
}

void remove_root();

void on_fatal_signal(int sig) {
  remove_root();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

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
  std::string revision = env("HWSIM_REVISION");
  if (revision.empty()) revision = DEFAULT_REVISION;
  text.clear();
  for (int cpu = 0; cpu < 4; ++cpu) {
    text += "processor\t: " + std::to_string(cpu) + "\n";
    text += "model name\t: ARMv7 Processor rev 4 (v7l)\n";
    text += "BogoMIPS\t: 38.40\n";
    text += "Features\t: half thumb fastmult vfp edsp neon vfpv3 tls vfpv4 idiva idivt vfpd32 lpae evtstrm crc32\n";
    text += "CPU implementer\t: 0x41\nCPU architecture: 7\nCPU variant\t: 0x0\nCPU part\t: 0xd03\nCPU revision\t: 4\n\n";
  }
  text += "Hardware\t: BCM2835\n";
  text += "Revision\t: " + revision + "\n";
  text += "Serial\t\t: 00000000c0ffee42\n";
  text += "Model\t\t: Raspberry Pi 3 Model B Rev 1.2\n";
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
    nftw(dir.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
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
  if (!b.faults.count("devmem")) {
    int fd = open((b.root + "/dev/mem").c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0 || ftruncate(fd, DEV_MEM_SIZE) != 0) {
      std::fprintf(stderr, "hwsim: cannot make the stand-in /dev/mem: %s\n", std::strerror(errno));
      std::exit(1);
    }
    close(fd);
  }
}

Board* the_board = nullptr;

void remove_root() {
  if (the_board && the_board->owner == getpid() && !the_board->root.empty()) {
    nftw(the_board->root.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
  }
}

Board& board() {
  // Made on first use: the hardware layer's globals are constructed before
  // main, and the first of them already needs the board. Never destroyed, so
  // that threads still running at exit find it intact.
  static Board* b = [] {
    auto* made = new Board;
    made->faults = faults_from_env();
    strict();  // checked at start, as every setting is
    the_board = made;
    make_root(*made);
    std::atexit(remove_root);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      if (std::signal(sig, SIG_IGN) != SIG_IGN) std::signal(sig, on_fatal_signal);
    }
    start_uart(made->root);
    start_sysfs_gpio(made->root);
    restore_bus_devices();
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
