// call NUMBER: brings the module up and holds a voice call for 50 seconds.
// Exit status 0 when the call was up for the whole time, 1 when the dial
// failed (BUSY, NO CARRIER, NO ANSWER, an error), the call ended early or a
// signal (Ctrl-C, SIGTERM, SIGHUP) ended it, 2 on wrong arguments. A call
// that is stopped is hung up first: on a real SIM it would go on costing.
#include <signal.h>

#include <cstdio>
#include <cstring>

#include "examples/example_args.h"

namespace {

// The longest number that the dial line has room for.
constexpr size_t NUMBER_MAX = 27;
constexpr uint32_t CALL_MS = 50000;
constexpr int STOPPING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t stopSignal = 0;

void onStop(int signal) { stopSignal = signal; }

const char* wrongOperands(char** operands) {
  if (!smschecks::isDialString(operands[0], NUMBER_MAX)) {
    return "NUMBER must be 1 to 27 characters of 0-9, * and #, with + only at the start";
  }
  return nullptr;
}

const cli::Program CALL = {"call", "NUMBER", "Holds a voice call for 50 s, then hangs up.", 1,
                           wrongOperands};
cli::Settings settings = cli::DEFAULTS;

const char* signalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "SIGHUP";
  }
}

}  // namespace

PIGSM_READ_COMMAND_LINE(CALL, settings)

int main() {
  example::powerOn(settings);
  // From the dial on, a stopping signal hangs the call up before the end.
  struct sigaction stop {};
  stop.sa_handler = onStop;
  stop.sa_flags = SA_RESTART;
  sigemptyset(&stop.sa_mask);
  for (int s : STOPPING_SIGNALS) sigaction(s, &stop, nullptr);
  const int result = TavikC.PhoneCall(settings.operands[0], CALL_MS, &stopSignal);
  if (result == Tavik::CALL_STOPPED) {
    printf("call: ended by %s, hung up\n", signalName(stopSignal));
    return example::FAILED;
  }
  const bool held = result == Tavik::CALL_HELD;
  printf("call: %s\n", held ? "done" : "failed");
  return held ? 0 : example::FAILED;
}
