// read-sms: brings the module up and prints the message at index 1 of the
// SIM. Exit status 0 when one was read, 1 when not (none there, or an
// error), 2 on wrong arguments.
#include <cstdio>

#include "examples/example_args.h"

namespace {

const cli::Program READ_SMS = {"read-sms", "", "Prints the text message at index 1 of the SIM.", 0,
                               nullptr};
cli::Settings settings = cli::DEFAULTS;

}  // namespace

PIGSM_READ_COMMAND_LINE(READ_SMS, settings)

int main() {
  example::powerOn(settings);
  const bool read = TavikC.ReceivingShortMessage() == 1;
  printf("read-sms: %s\n", read ? "message read" : "no message read");
  return read ? 0 : example::FAILED;
}
