// read-sms: brings the module up and prints the message at index 1 of the
// SIM. Exit status 0 when one was read, 1 when not (none there, or an
// error), 2 on wrong arguments.
#include <cstdio>

#include "examples/example_args.h"
#include "modem/Tavik.h"

int main(int argc, char**) {
  if (argc != 1) example::wrongArguments("read-sms: takes no arguments", "read-sms");
  TavikC.PowerOn(example::POWER_KEY_PIN);
  const bool read = TavikC.ReceivingShortMessage() == 1;
  printf("read-sms: %s\n", read ? "message read" : "no message read");
  return read ? 0 : example::FAILED;
}
