// The choice of the way down (hw/hw_path.h).
#include "hw/hw_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hw/board.h"
#include "hw/platform.h"

namespace {

// Settles once which way the program reaches the pins and buses, and keeps the answer for the rest
// of the run. A request stored by hwRequestPath is weighed first, then the environment variable,
// and the result is checked against the board's processor. The first hwPath call does this work
// and also publishes the result in hwPathInUse, so a request made after that call changes nothing.
// A choice that is unknown or that the board cannot serve ends the process here.
constexpr char KERNEL_NAME[] = "kernel";
constexpr char REGISTERS_NAME[] = "registers";
constexpr int BAD_CHOICE_STATUS = 2;
constexpr int REFUSED_STATUS = 1;

const char* const DEVICE_TREE_COMPATIBLE = "/proc/device-tree/compatible";
const char* const BCM2712_COMPATIBLE = "brcm,bcm2712";
// The root's compatible list is a few short strings.
constexpr size_t COMPATIBLE_READ = 256;

// The new-style revision code (bit 23) names the processor in bits 12-15.
constexpr unsigned long REVISION_NEW_STYLE = 1ul << 23;
constexpr unsigned REVISION_PROCESSOR_SHIFT = 12;
constexpr unsigned long REVISION_PROCESSOR_MASK = 0xF;
constexpr unsigned long PROCESSOR_BCM2711 = 3;
constexpr unsigned long PROCESSOR_BCM2712 = 4;
const char* const BCM2711_COMPATIBLE = "brcm,bcm2711";

bool requested = false;
HwPath requestedPath = HwPath::Registers;

// The processor field of a new-style revision code; -1 for none.
long revisionProcessor() {
  // For example, code c03111 has bit 23 set; shifted right by 12 it is c03, and the mask leaves 3,
  // the BCM2711.
  const char* line = boardRevisionLine();
  if (!line) return -1;
  const char* digits = strchr(line, ':');
  digits = digits ? digits + 1 : line;
  char* end = nullptr;
  unsigned long code = strtoul(digits, &end, 16);
  // With no hexadecimal digits to parse, strtoul leaves end at digits; old-style codes have no
  // processor field, so both give -1.
  if (end == digits || !(code & REVISION_NEW_STYLE)) return -1;
  return static_cast<long>((code >> REVISION_PROCESSOR_SHIFT) & REVISION_PROCESSOR_MASK);
}

// The compatible property: strings, each ended by a zero.
bool deviceTreeCompatibleWith(const char* wanted) {
  int fd = open(board_path(DEVICE_TREE_COMPATIBLE).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[COMPATIBLE_READ];
  ssize_t n = read(fd, text, sizeof text);
  close(fd);
  // The signed n lets a failed read (-1) skip the loop. The strnlen bound matters when the last
  // string is cut off at the end of the buffer.
  for (ssize_t at = 0; at < n;) {
    size_t left = static_cast<size_t>(n - at);
    size_t length = strnlen(text + at, left);
    // Equal lengths are required, so a longer name that merely starts with the wanted one does not
    // match.
    if (length == strlen(wanted) && memcmp(text + at, wanted, length) == 0) {
      return true;
    }
    at += static_cast<ssize_t>(length) + 1;
  }
  return false;
}

HwPath choose() {
  bool chosen = requested;
  HwPath path = requestedPath;
  if (!chosen) {
    const char* text = getenv(HW_PATH_VARIABLE);
    // An empty variable counts as unset and leaves the choice to the board.
    if (text && text[0] != '\0') {
      if (!hwPathFromName(text, path)) {
        fprintf(stderr, "%s: '%s' is not a way down to the board: kernel or registers\n",
                HW_PATH_VARIABLE, text);
        exit(BAD_CHOICE_STATUS);
      }
      chosen = true;
    }
  }
  if (!boardIsBcm2712()) return chosen ? path : HwPath::Registers;
  if (chosen && path == HwPath::Registers) {
    fprintf(stderr,
            "The register path cannot serve this board: a Raspberry Pi 5 (BCM2712) has its GPIO, "
            "I2C and SPI behind the RP1 chip, out of reach of /dev/mem. Use --hw kernel (or "
            "%s=kernel), as a user in the groups gpio, i2c and spi.\n",
            HW_PATH_VARIABLE);
    exit(REFUSED_STATUS);
  }
  // Only the automatic switch is announced; an explicit request for the kernel path stays silent.
  if (!chosen) {
    fprintf(stderr,
            "This board is a Raspberry Pi 5 (BCM2712): the layer goes through the kernel's devices "
            "(/dev/gpiochip*, /dev/i2c-1, /dev/spidev0.*).\n");
  }
  return HwPath::Kernel;
}

}  // namespace

bool hwPathFromName(const char* name, HwPath& path) {
  if (strcmp(name, KERNEL_NAME) == 0) {
    path = HwPath::Kernel;
  } else if (strcmp(name, REGISTERS_NAME) == 0) {
    path = HwPath::Registers;
  } else {
    return false;
  }
  return true;
}

const char* hwPathName(HwPath path) { return path == HwPath::Kernel ? KERNEL_NAME : REGISTERS_NAME; }

void hwRequestPath(HwPath path) {
  requested = true;
  requestedPath = path;
}

HwPath hwPathInUse = HwPath::Registers;

HwPath hwPath() {
  // The static's initializer runs once, so the messages and exits in choose cannot repeat on later
  // calls.
  static const HwPath path = [] {
    HwPath chosen = choose();
    hwPathInUse = chosen;
    return chosen;
  }();
  return path;
}

bool boardIsBcm2712() {
  // The device tree is read only when the revision code does not already settle the matter.
  static const bool bcm2712 = revisionProcessor() == static_cast<long>(PROCESSOR_BCM2712) ||
                             deviceTreeCompatibleWith(BCM2712_COMPATIBLE);
  return bcm2712;
}

bool boardIsBcm2711() {
  static const bool bcm2711 = revisionProcessor() == static_cast<long>(PROCESSOR_BCM2711) ||
                             deviceTreeCompatibleWith(BCM2711_COMPATIBLE);
  return bcm2711;
}
