// gsm-console: brings the module up, then sends each word typed on standard
// input to it and shows the answer for two seconds.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/program_options.h"
#include "modem/Tavik.h"

int POWERKEY = 4;

namespace {

// The typed word and its NUL.
constexpr size_t COMMAND_BUFFER = 100;
constexpr long SETTLE_MS = 100;
constexpr uint32_t ANSWER_MS = 2000;

const cli::Program CONSOLE = {
    "gsm-console", "",
    "Brings the GSM module up, then sends each word typed to it and shows the answer for 2 s.", 0,
    nullptr};
cli::Settings settings = cli::DEFAULTS;
static_assert(cli::DEFAULTS.powerKey == 4, "the default power key is POWERKEY's");

enum class WordRead { Word, TooLong, EndOfInput };

// Reads one whitespace-delimited word into command (which has room for
// size - 1 characters and the NUL). A longer word is read to its end and
// dropped. The blank that ends a word stays in the input.
WordRead readWord(char* command, size_t size) {
  int c = getchar();
  while (c != EOF && isspace(c)) c = getchar();
  if (c == EOF) return WordRead::EndOfInput;
  size_t length = 0;
  bool tooLong = false;
  for (; c != EOF && !isspace(c); c = getchar()) {
    if (length + 1 < size) {
      command[length++] = static_cast<char>(c);
    } else {
      tooLong = true;
    }
  }
  if (c != EOF) ungetc(c, stdin);
  command[length] = '\0';
  return tooLong ? WordRead::TooLong : WordRead::Word;
}

}  // namespace

PIGSM_READ_COMMAND_LINE(CONSOLE, settings)

// Without options, the pin is POWERKEY's.
void setup() {
  Serial.devicePath = settings.device;
  TavikC.PowerOn(settings.powerKey, settings.baud, settings.registrationWaitMs);
}

void loop() {
  char command[COMMAND_BUFFER];
  memset(command, 0, sizeof command);
  delay(SETTLE_MS);
  while (Serial.available() > 0) Serial.read();

  printf("Please input the AT command\n:");
  fflush(stdout);

  switch (readWord(command, sizeof command)) {
    case WordRead::EndOfInput:
      // Nothing more will be typed: end here rather than send empty lines.
      printf("\n");
      exit(0);
    case WordRead::TooLong:
      printf("Command refused: longer than %zu characters, nothing sent\n",
             COMMAND_BUFFER - 1);
      fflush(stdout);
      return;
    case WordRead::Word:
      break;
  }

  // The exchange writes the word itself, after its pause and drain; the loop
  // does not write it first, since a second copy of a command that acts
  // (a dial, a delete, the start of a message) is a second command, and its
  // answer would be the one shown.
  TavikC.sendATcommand(command, ANSWER_MS);
}

int main() {
  setup();
  for (;;) loop();
}
