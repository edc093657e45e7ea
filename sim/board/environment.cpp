// The board's environment and its faults, read once.
#include "sim/board/environment.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace hwsim {
namespace {

// Every fault the board can inject, where the board makes or serves the thing.
const char* const KNOWN_FAULTS[] = {
    "cpuinfo",          "devmem",      "gpio-mmap",        "bsc1-mmap",
    "spi0-mmap",        "tty",         "sysfs-export",     "sysfs-unexport",
    "sysfs-edge",       "sysfs-value", "sysfs-value-read", "sysfs-poll",
    "sysfs-poll-eintr", "sysfs-poll-lost-cancel", "gpiochip", "i2c-dev", "spidev",
};

// The match is exact, so case and blanks count: "TTY" or " tty" is not the fault "tty".
bool known_fault(const std::string& name) {
  for (const char* known : KNOWN_FAULTS) {
    if (name == known) return true;
  }
  return false;
}

std::string known_fault_list() {
  std::string list;
  for (const char* known : KNOWN_FAULTS) list += std::string(list.empty() ? "" : ", ") + known;
  return list;
}

std::set<std::string> parse_faults(const std::string& list) {
  std::set<std::string> faults;
  std::stringstream in(list);
  std::string item;
  // Empty items are skipped, so "tty,,spidev," gives the two faults tty and spidev, and an empty
  // list gives none. A name given twice is kept once.
  while (std::getline(in, item, ',')) {
    if (item.empty()) continue;
    if (!known_fault(item)) {
      // This call does not return, so the insert below sees known names only.
      bad_setting("HWSIM_FAIL", "names the fault '" + item +
                                    "', which the board does not have; its faults are " +
                                    known_fault_list());
    }
    faults.insert(item);
  }
  return faults;
}

}  // namespace

std::string env(const char* name) {
  const char* value = std::getenv(name);
  // Set but empty reads the same as unset, so callers take either as their default.
  return value ? value : "";
}

void bad_setting(const char* variable, const std::string& what) {
  std::fprintf(stderr, "hwsim: %s %s\n", variable, what.c_str());
  std::exit(1);
}

const std::set<std::string>& faults_from_env() {
  // Allocated and never freed, so it outlives the destruction of statics at exit. The board copies
  // this set, and set_fault() changes that copy, not this one.
  static const auto* faults = new std::set<std::string>(parse_faults(env("HWSIM_FAIL")));
  return *faults;
}

bool strict() {
  static const bool on = [] {
    std::string value = env("HWSIM_STRICT");
    if (value.empty() || value == "0") return false;
    // Anything else, even "01" or "true", ends the program.
    if (value != "1") bad_setting("HWSIM_STRICT", "must be 0 or 1, not '" + value + "'");
    return true;
  }();
  return on;
}

}  // namespace hwsim
