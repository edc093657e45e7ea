// call NUMBER: brings the module up and holds a voice call for 50 seconds.
// Exit status 0 when the call was up for the whole time, 1 when the dial
// failed (BUSY, NO CARRIER, NO ANSWER, an error) or the call ended early, 2
// on wrong arguments.
#include <cstdio>

#include "examples/example_args.h"
#include "modem/Tavik.h"

namespace {

constexpr const char* USAGE = "call NUMBER";
// The longest number that the dial line has room for.
constexpr size_t NUMBER_MAX = 27;
constexpr uint32_t CALL_MS = 50000;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) example::wrongArguments(nullptr, USAGE);
  if (!smschecks::isDialString(argv[1], NUMBER_MAX)) {
    example::wrongArguments(
        "call: NUMBER must be 1 to 27 characters of 0-9, * and #, with + only at the start", USAGE);
  }
  TavikC.PowerOn(example::POWER_KEY_PIN);
  const bool held = TavikC.PhoneCall(argv[1], CALL_MS) == 1;
  printf("call: %s\n", held ? "done" : "failed");
  return held ? 0 : example::FAILED;
}
