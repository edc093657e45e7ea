// The command line of gsm-console and the example programs: the serial
// device, its rate, the power key, the wait for the network, and the
// program's own operands.
//
// The hardware layer starts before main (it reads the board revision and
// maps the registers), so a program reads its command line before that, from
// a constructor that runs ahead of every global object (see
// PIGSM_READ_COMMAND_LINE): --help, --version and a wrong argument end the
// program with nothing of the board touched.
#pragma once

#include <cstdint>
#include <string>

namespace cli {

constexpr int NO_POWER_KEY = -1;
// The exit status of a wrong command line.
constexpr int USAGE_STATUS = 2;

// What a run uses. A plain aggregate, set up before any dynamic
// initialisation, so that it holds the command line when the hardware
// layer's globals are made.
struct Settings {
  const char* device;
  int baud;
  int powerKey;  // NO_POWER_KEY: none
  uint32_t registrationWaitMs;
  char** operands;
  int operandCount;
  // --hw: "kernel" or "registers", null when not given (the layer then
  // takes PIGSM_HW, or the board's default).
  const char* hwPath;
};

// The settings of a program started without options.
constexpr Settings DEFAULTS = {"/dev/ttyAMA0", 115200, 4, 60000, nullptr, 0, nullptr};

struct Program {
  const char* name;      // "send-sms"
  const char* operands;  // the operands in the usage line: "NUMBER TEXT", or ""
  const char* purpose;   // one line for --help
  int operandCount;      // exactly this many
  // Why the operands are wrong, or null when they are right.
  const char* (*checkOperands)(char** operands);
};

enum class Outcome { Run, Help, Version, Wrong };

// Reads argv (argv[0] is the program) into settings, which start as
// DEFAULTS. Wrong leaves the reason in why.
Outcome parse(int argc, char** argv, const Program& program, Settings& settings, std::string& why);

// The usage line, and the whole help text.
std::string usage(const Program& program);
std::string help(const Program& program);
std::string version(const Program& program);

// parse, then hands --hw to the layer (before it starts); for anything but
// Run ends the program: help or version on
// standard output and status 0, or the reason and the usage line on standard
// error and USAGE_STATUS.
void readOrExit(int argc, char** argv, const Program& program, Settings& settings);

}  // namespace cli

// Defines the function that reads the command line into settings (a
// cli::Settings global initialised with cli::DEFAULTS) before any global
// object of the program is constructed. The C library passes argc and argv
// to such constructors.
#define PIGSM_READ_COMMAND_LINE(program, settings)                                      \
  __attribute__((constructor(101))) static void pigsmReadCommandLine(int argc, char** argv, \
                                                                      char**) {           \
    cli::readOrExit(argc, argv, program, settings);                                      \
  }
