// send-sms NUMBER TEXT: brings the module up and sends one text message.
// Exit status 0 when the module confirmed it, 1 when not, 2 on wrong
// arguments.
#include <cstdio>

#include "examples/example_args.h"

namespace {

// The longest number that the message's command line has room for.
constexpr size_t NUMBER_MAX = 20;

const char* wrongOperands(char** operands) {
  if (!smschecks::isDialString(operands[0], NUMBER_MAX)) {
    return "NUMBER must be 1 to 20 characters of 0-9, * and #, with + only at the start";
  }
  if (!smschecks::isMessageText(operands[1])) {
    return "TEXT holds a byte 26 or 27, which would end or cancel it early";
  }
  return nullptr;
}

const cli::Program SEND_SMS = {"send-sms", "NUMBER TEXT", "Sends one text message.", 2,
                               wrongOperands};
cli::Settings settings = cli::DEFAULTS;

}  // namespace

PIGSM_READ_COMMAND_LINE(SEND_SMS, settings)

int main() {
  example::powerOn(settings);
  const bool sent = TavikC.SendingShortMessage(settings.operands[0], settings.operands[1]) == 1;
  printf("send-sms: %s\n", sent ? "sent" : "not sent");
  return sent ? 0 : example::FAILED;
}
