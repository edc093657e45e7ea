/*
 * Turns argv into a Settings and decides whether the program runs on or ends. readOrExit drives
 * it: parse fills settings and returns an Outcome with, for a wrong line, the reason; the text
 * builders then supply what is printed before exit. Values are judged by asking the hardware
 * layer's own predicates for pins, rates and path names. The result borrows its strings from argv,
 * so argv must outlive the settings.
 */
#include "cli/program_options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hw/gpio.h"
#include "hw/hw_path.h"
#include "hw/serial.h"

#ifndef PIGSM_VERSION
#error "The build defines PIGSM_VERSION, the project's version"
#endif

namespace cli {
namespace {

// The GPIO numbers of the chip.
constexpr int GPIO_COUNT = 54;
// Also keeps a parsed rate within int, so the cast before serialRateSupported cannot change its
// value.
constexpr int LARGEST_RATE = 230400;
// An hour: longer is a mistake rather than a wait.
constexpr unsigned long MOST_WAIT_S = 3600;
// The longest wait, 3600 s, becomes 3600000 ms, which fits the uint32_t it is stored in.
constexpr uint32_t MS_PER_S = 1000;

std::string quoted(const char* text) { return std::string("'") + text + "'"; }

// The pins the power key may be on, as "4, 6, 8, ..., 27".
std::string drivenPins() {
  std::string list;
  for (int pin = 0; pin < GPIO_COUNT; ++pin) {
    if (!gpioPinDriven(pin)) continue;
    if (!list.empty()) list += ", ";
    list += std::to_string(pin);
  }
  return list;
}

// A decimal number of digits only, at most most; false when it is not.
bool decimal(const char* text, unsigned long most, unsigned long& value) {
  // strtoul would skip leading blanks and take a sign, even turning "-1" into a huge number, so
  // the first character must be a digit. An empty text stops here too.
  if (text[0] < '0' || text[0] > '9') return false;
  char* end = nullptr;
  // strtoul reports overflow only through errno and leaves it alone on success, so an old error
  // must be cleared first. value is written even when the answer is false.
  errno = 0;
  value = strtoul(text, &end, 10);
  return *end == '\0' && errno == 0 && value <= most;
}

// The operands the usage line names, "NUMBER and TEXT".
std::string operandNames(const Program& program) {
  std::string names = program.operands;
  // The last blank becomes " and ": "NUMBER TEXT" reads "NUMBER and TEXT". A single name has no
  // blank and stays as it is.
  size_t blank = names.rfind(' ');
  if (blank != std::string::npos) names.replace(blank, 1, " and ");
  for (size_t at = names.find(' '); at != std::string::npos && at < names.rfind(" and "); at = names.find(' ', at + 1)) {
    names.replace(at, 1, ", ");
  }
  return names;
}

// Adds the plural s for anything but one: "0 arguments", "1 argument", "2 arguments".
std::string count(int n, const char* what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

}  // namespace

std::string usage(const Program& program) {
  std::string line = std::string("usage: ") + program.name + " [OPTIONS]";
  if (program.operands[0] != '\0') line += std::string(" ") + program.operands;
  return line + "\n";
}

// The defaults and the rate range are written out in this text, so a change to DEFAULTS or
// LARGEST_RATE must be made here as well. The pin list is built at each call from the same test
// that --power-key applies.
std::string help(const Program& program) {
  return usage(program) + program.purpose + "\n" + "Options:\n" +
         "  -d, --device PATH     the module's serial port (default /dev/ttyAMA0; e.g.\n"
         "                        /dev/ttyS0, the mini UART, or /dev/ttyUSB0, a USB modem)\n"
         "  -b, --baud N          its rate (default 115200): 50 to 230400, as the\n"
         "                        serial port sets them\n"
         "  --power-key GPIO      the GPIO of the module's power key (default 4), one of\n"
         "                        " +
         drivenPins() + "\n" +
         "  --no-power-key        there is none (a USB modem): a silent module is waited for\n"
         "  --network-wait S      seconds to wait for the network at start (default 60)\n"
         "  --hw kernel|registers the way to the pins and buses: the kernel's devices\n"
         "                        (/dev/gpiochip*, /dev/i2c-1, /dev/spidev0.*; the groups\n"
         "                        gpio, i2c, spi) or the registers through /dev/mem (root;\n"
         "                        the default, but on a Pi 5); PIGSM_HW chooses too\n"
         "  -h, --help            this text\n"
         "  -V, --version         the version\n";
}

std::string version(const Program& program) {
  return std::string(program.name) + " (pigsm) " + PIGSM_VERSION + "\n";
}

// An option given twice keeps its last value. The first help, version or error met ends the
// reading, so on Wrong settings may already hold the options before it.
Outcome parse(int argc, char** argv, const Program& program, Settings& settings, std::string& why) {
  settings = DEFAULTS;
  // Without operands, settings point at an empty list ending in null rather than at null; static,
  // because it is used after parse returns.
  static char* noOperands[] = {nullptr};
  settings.operands = noOperands;
  settings.operandCount = 0;
  // Options come first; the first operand, or "--", ends them, so that a
  // text may begin with "-".
  char** operands = argv + argc;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // A lone "-" and an empty argument count as operands.
    if (arg[0] != '-' || arg[1] == '\0') {
      operands = argv + i;
      break;
    }
    if (strcmp(arg, "--") == 0) {
      operands = argv + i + 1;
      break;
    }
    std::string name = arg;
    const char* value = nullptr;
    size_t equals = name.find('=');
    // Only long options split at "=", and at the first one: "--baud=9600" gives the name "--baud"
    // and the value "9600", while "-b=9600" stays whole and is unknown. value points into argv,
    // not into name, which is cut next.
    if (name.rfind("--", 0) == 0 && equals != std::string::npos) {
      value = arg + equals + 1;
      name.resize(equals);
    }
    // Without "=", the next argument is consumed by moving the loop's own i, even if it begins
    // with "-". Null means that argv ended; "--device=" gives an empty text instead.
    auto takeValue = [&]() -> const char* {
      if (value) return value;
      if (i + 1 >= argc) return nullptr;
      return argv[++i];
    };
    auto noValue = [&]() {
      if (!value) return true;
      why = name + " takes no value";
      return false;
    };
    if (name == "-h" || name == "--help") {
      if (!noValue()) return Outcome::Wrong;
      return Outcome::Help;
    } else if (name == "-V" || name == "--version") {
      if (!noValue()) return Outcome::Wrong;
      return Outcome::Version;
    } else if (name == "-d" || name == "--device") {
      const char* path = takeValue();
      if (!path || path[0] == '\0') {
        why = name + " needs a path";
        return Outcome::Wrong;
      }
      settings.device = path;
    } else if (name == "-b" || name == "--baud") {
      const char* text = takeValue();
      unsigned long rate = 0;
      if (!text) {
        why = name + " needs a rate";
        return Outcome::Wrong;
      }
      if (!decimal(text, LARGEST_RATE, rate) || !serialRateSupported(static_cast<int>(rate))) {
        why = name + ": " + quoted(text) +
              " is not a rate the serial port sets (50, 75, 110, 134, 150, 200, 300, 600, 1200, "
              "1800, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400)";
        return Outcome::Wrong;
      }
      settings.baud = static_cast<int>(rate);
    } else if (name == "--power-key") {
      const char* text = takeValue();
      unsigned long pin = 0;
      if (!text) {
        why = name + " needs a GPIO number";
        return Outcome::Wrong;
      }
      // The range check comes first: "54" fails there, and a smaller number must still be a pin
      // the layer drives.
      if (!decimal(text, GPIO_COUNT - 1, pin) || !gpioPinDriven(static_cast<int>(pin))) {
        why = name + ": " + quoted(text) + " is not a GPIO the layer drives (" + drivenPins() + ")";
        return Outcome::Wrong;
      }
      settings.powerKey = static_cast<int>(pin);
    } else if (name == "--no-power-key") {
      if (!noValue()) return Outcome::Wrong;
      // Shares its field with --power-key, so the later of the two wins.
      settings.powerKey = NO_POWER_KEY;
    } else if (name == "--network-wait") {
      const char* text = takeValue();
      unsigned long seconds = 0;
      if (!text) {
        why = name + " needs a number of seconds";
        return Outcome::Wrong;
      }
      if (!decimal(text, MOST_WAIT_S, seconds)) {
        why = name + ": " + quoted(text) + " is not a number of seconds from 0 to " +
              std::to_string(MOST_WAIT_S);
        return Outcome::Wrong;
      }
      settings.registrationWaitMs = static_cast<uint32_t>(seconds * MS_PER_S);
    } else if (name == "--hw") {
      const char* text = takeValue();
      HwPath path;
      if (!text) {
        why = name + " needs kernel or registers";
        return Outcome::Wrong;
      }
      // Only the name is checked here; the text is kept, and readOrExit converts it again when it
      // makes the request.
      if (!hwPathFromName(text, path)) {
        why = name + ": " + quoted(text) + " is not a way down to the board (kernel or registers)";
        return Outcome::Wrong;
      }
      settings.hwPath = text;
    } else {
      why = "unknown option " + quoted(arg);
      return Outcome::Wrong;
    }
  }
  // For "send-sms NUMBER TEXT", argc is 3 and operands is argv + 1, which gives 2. If no operand
  // was met, operands is still argv + argc, which gives 0.
  const int given = static_cast<int>(argv + argc - operands);
  if (given != program.operandCount) {
    // A mismatch with an expected count of 0 means at least one operand was given, so operands[0]
    // exists.
    if (program.operandCount == 0) {
      why = "takes no arguments, got " + count(given, "argument") + " (" + quoted(operands[0]) + ")";
    } else {
      why = "expected " + operandNames(program) + ", got " + count(given, "argument");
    }
    return Outcome::Wrong;
  }
  if (given > 0) {
    settings.operands = operands;
    settings.operandCount = given;
  }
  // Runs after the count has matched, so the check may index the declared operands without testing
  // how many there are.
  if (program.checkOperands) {
    const char* wrong = program.checkOperands(settings.operands);
    if (wrong) {
      why = wrong;
      return Outcome::Wrong;
    }
  }
  return Outcome::Run;
}

void readOrExit(int argc, char** argv, const Program& program, Settings& settings) {
  std::string why;
  switch (parse(argc, argv, program, settings, why)) {
    case Outcome::Run: {
      HwPath path;
      // Without --hw nothing is requested, which leaves the choice to the layer.
      if (settings.hwPath && hwPathFromName(settings.hwPath, path)) hwRequestPath(path);
      return;
    }
    case Outcome::Help:
      fputs(help(program).c_str(), stdout);
      fflush(stdout);
      exit(0);
    case Outcome::Version:
      fputs(version(program).c_str(), stdout);
      fflush(stdout);
      exit(0);
    case Outcome::Wrong:
      fprintf(stderr, "%s: %s\n%s", program.name, why.c_str(), usage(program).c_str());
      exit(USAGE_STATUS);
  }
}

}  // namespace cli
