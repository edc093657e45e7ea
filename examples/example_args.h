// What the examples share: their exit statuses and the check of their
// arguments, made before the module is powered up, so that a wrong one is
// known at once and nothing is sent.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "modem/sms_checks.h"

namespace example {

constexpr int POWER_KEY_PIN = 4;

// 0 when the operation succeeded, FAILED when the module refused it or it
// went wrong on the way, USAGE when the arguments were wrong.
constexpr int FAILED = 1;
constexpr int USAGE = 2;

// Prints why and the usage line on standard error, and ends the program.
[[noreturn]] inline void wrongArguments(const char* why, const char* usage) {
  if (why) fprintf(stderr, "%s\n", why);
  fprintf(stderr, "usage: %s\n", usage);
  exit(USAGE);
}

}  // namespace example
