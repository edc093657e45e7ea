// What the examples share: their exit statuses, and the start of the module
// with the command line's settings. The command line, the operands
// included, is read and checked before the hardware layer starts
// (cli/program_options.h), so that a wrong one is known at once and nothing
// is touched.
#pragma once

#include "cli/program_options.h"
#include "modem/Tavik.h"
#include "modem/sms_checks.h"

namespace example {

// 0 when the operation succeeded, FAILED when the module refused it or it
// went wrong on the way, cli::USAGE_STATUS when the arguments were wrong.
constexpr int FAILED = 1;

inline void powerOn(const cli::Settings& settings) {
  Serial.devicePath = settings.device;
  TavikC.PowerOn(settings.powerKey, settings.baud, settings.registrationWaitMs);
}

}  // namespace example
