// send-sms NUMBER TEXT: brings the module up and sends one text message.
// Exit status 0 when the module confirmed it, 1 when not, 2 on wrong
// arguments.
#include <cstdio>

#include "examples/example_args.h"
#include "modem/Tavik.h"

namespace {

constexpr const char* USAGE = "send-sms NUMBER TEXT";
// The longest number that the message's command line has room for.
constexpr size_t NUMBER_MAX = 20;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) example::wrongArguments(nullptr, USAGE);
  if (!smschecks::isDialString(argv[1], NUMBER_MAX)) {
    example::wrongArguments(
        "send-sms: NUMBER must be 1 to 20 characters of 0-9, * and #, with + only at the start",
        USAGE);
  }
  if (!smschecks::isMessageText(argv[2])) {
    example::wrongArguments("send-sms: TEXT holds a byte 26 or 27, which would end or cancel it early",
                            USAGE);
  }
  TavikC.PowerOn(example::POWER_KEY_PIN);
  const bool sent = TavikC.SendingShortMessage(argv[1], argv[2]) == 1;
  printf("send-sms: %s\n", sent ? "sent" : "not sent");
  return sent ? 0 : example::FAILED;
}
