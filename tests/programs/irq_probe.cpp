// A pin-change interrupt attached and detached on whichever board it is
// built for, and what the kernel's files show meanwhile, one "irq name
// value" line each. The emulated Pi runs it under Debian's kernel, whose pin
// chip has a base of its own; the simulated board runs it in the tests.
//
// The pin is GPIO 12, which the Pi 2's device tree leaves a plain input: it
// makes GPIO 6 an output and 4, 5 and 7 to 11 alternate functions, and the
// kernel refuses an edge on an output ("tried to flag a GPIO set as output
// for IRQ"), a refusal that attachInterrupt does not see. (On
// the simulated board the edge file reads empty: the board readies it for a
// write at every lookup.)
#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "hw/hw.h"
#include "hw/platform.h"

namespace {

constexpr int PIN = 12;
// Time for the watcher to reach its wait.
constexpr long SETTLE_MS = 100;
constexpr size_t LINE_SIZE = 256;

std::atomic<int> calls{0};
void handler() { ++calls; }

std::string firstLine(const std::string& path) {
  FILE* in = fopen(board_path(path.c_str()).c_str(), "r");
  if (!in) return "(none)";
  char line[LINE_SIZE] = {0};
  if (!fgets(line, sizeof line, in)) line[0] = '\0';
  fclose(in);
  line[strcspn(line, "\n")] = '\0';
  return line;
}

// The kernel's interrupt lines that sysfs GPIO requested ("gpiolib").
int reportInterruptLines() {
  FILE* in = fopen(board_path("/proc/interrupts").c_str(), "r");
  if (!in) return 0;
  int found = 0;
  char line[LINE_SIZE];
  while (fgets(line, sizeof line, in)) {
    if (!strstr(line, "gpiolib")) continue;
    printf("irq interrupt %s", line);
    ++found;
  }
  fclose(in);
  return found;
}

// Pins still exported: gpioN entries that are no gpiochipN.
std::string exportedPins() {
  DIR* folder = opendir(board_path("/sys/class/gpio").c_str());
  if (!folder) return "(no folder)";
  std::string names;
  while (dirent* entry = readdir(folder)) {
    if (strncmp(entry->d_name, "gpio", 4) != 0 || strncmp(entry->d_name, "gpiochip", 8) == 0) continue;
    names += names.empty() ? "" : " ";
    names += entry->d_name;
  }
  closedir(folder);
  return names.empty() ? "none" : names;
}

}  // namespace

int main() {
  printf("irq peripheral-base 0x%08" PRIx32 "\n", peripheralBase());
  const int base = sysfsPinBase();
  printf("irq pin-base %d\n", base);
  const std::string folder = "/sys/class/gpio/gpio" + std::to_string(base + PIN);

  attachInterrupt(PIN, handler, BOTH);
  delay(SETTLE_MS);
  printf("irq exported %s %d\n", folder.c_str(), access(board_path(folder.c_str()).c_str(), F_OK) == 0 ? 1 : 0);
  printf("irq edge %s\n", firstLine(folder + "/edge").c_str());
  printf("irq watcher %d\n", idThread12 != 0 ? 1 : 0);
  printf("irq interrupt-lines %d\n", reportInterruptLines());

  detachInterrupt(PIN);
  printf("irq watcher-after %d\n", idThread12 != 0 ? 1 : 0);
  printf("irq left %s\n", exportedPins().c_str());
  printf("irq calls %d\n", calls.load());
  printf("irq done\n");
  return 0;
}
