// The voice call and the text messages: sequences of exchanges with a few
// direct writes and one direct read. Numbers and texts come from the caller
// and end up inside command lines, so they are checked first (sms_checks.h).
#include <cstdio>
#include <cstring>

#include "modem/Tavik.h"
#include "modem/line_watch.h"
#include "modem/receive_window.h"
#include "modem/sms_checks.h"

namespace {

// Longest numbers that the command lines have room for.
constexpr size_t DIAL_NUMBER_MAX = 27;
constexpr size_t MESSAGE_NUMBER_MAX = 20;
// "ATD" + number + ";" and its NUL; "AT+CMGS=\"" + number + "\"" and its NUL.
constexpr size_t DIAL_LINE = DIAL_NUMBER_MAX + 5;
constexpr size_t HEADER_LINE = MESSAGE_NUMBER_MAX + 11;

constexpr uint32_t DIAL_MS = 10000;
constexpr long CALL_MS = 50000;
constexpr uint32_t SETTING_MS = 1000;
constexpr uint32_t PROMPT_MS = 2000;
// Sending over the air takes seconds.
constexpr uint32_t SENT_MS = 20000;
constexpr uint32_t READ_HEADER_MS = 2000;
// The rest of a stored message comes at once; this long a silence means the
// module has stopped.
constexpr uint32_t READ_SILENCE_MS = 5000;
constexpr size_t READ_BUFFER = 200;
// How the module ends a stored message's answer: the text's line end, then
// the final result code OK on a line of its own.
constexpr char END_OF_ANSWER[] = "\r\n\r\nOK\r\n";
constexpr size_t RESULT_LINE_END = 2;  // the CR LF after that OK

using smschecks::END_OF_MESSAGE;
using smschecks::isDialString;
using smschecks::isMessageText;

void line(const char* text) {
  printf("%s\n", text);
  fflush(stdout);
}

constexpr size_t CALL_WINDOW = 32;

// What a module answers to a dial line, and what it reports when a call that
// was up has ended.
const char* const DIAL_ANSWERS[] = {"OK", "BUSY", "NO CARRIER", "NO ANSWER", "ERROR"};
const char* const CALL_ENDS[] = {"BUSY", "NO CARRIER", "NO ANSWER"};
const char* const HANG_UP_ANSWERS[] = {"OK", "ERROR"};
// How long a hang-up on the way out waits for the module's answer.
constexpr uint32_t HANG_UP_MS = 2000;
constexpr uint32_t MS_PER_S = 1000;

// Echoes what arrives until one of the texts has (returned), or until
// limit_ms has passed or *stop is set (null).
template <size_t N>
const char* watchFor(const char* const (&texts)[N], uint32_t limit_ms,
                     const volatile sig_atomic_t* stop = nullptr) {
  ReceiveWindow received(CALL_WINDOW);
  const size_t match = linewatch::echoUntil(texts, N, limit_ms, received, stop);
  return match != 0 ? texts[match - 1] : nullptr;
}

}  // namespace

void Tavik::PhoneCall(const char* number) {
  if (!isDialString(number, DIAL_NUMBER_MAX)) {
    line("Call refused: the number must be 1 to 27 characters of 0-9, * and #, with + only at the start");
    return;
  }
  char dial[DIAL_LINE];
  snprintf(dial, sizeof dial, "ATD%s;", number);
  sendATcommand(dial, "OK", DIAL_MS);
  delay(CALL_MS);
  // Straight to the port: its answer is dropped by the next drain.
  Serial.println("AT+CHUP");
  line("Call disconnected");
}

// The call of fixed length above tests nothing; this one says how it went.
// A module answers the dial line with OK as soon as it dials, so the call's
// end (the other side busy or gone) shows only while it is held.
int Tavik::PhoneCall(const char* number, uint32_t hold_ms) { return PhoneCall(number, hold_ms, nullptr); }

int Tavik::PhoneCall(const char* number, uint32_t hold_ms, const volatile sig_atomic_t* stop) {
  if (!isDialString(number, DIAL_NUMBER_MAX)) {
    line("Call refused: the number must be 1 to 27 characters of 0-9, * and #, with + only at the start");
    return CALL_FAILED;
  }
  char dial[DIAL_LINE];
  snprintf(dial, sizeof dial, "ATD%s;", number);
  linewatch::settleAndDrain();
  Serial.println(dial);
  const char* answer = watchFor(DIAL_ANSWERS, DIAL_MS, stop);
  const bool dialled = answer && strcmp(answer, "OK") == 0;
  const char* ended = nullptr;
  if (dialled) {
    if (stop && !*stop) {
      printf("Calling %s: hanging up after %u s; Ctrl-C hangs up now\n", number,
             static_cast<unsigned>(hold_ms / MS_PER_S));
      fflush(stdout);
    }
    ended = watchFor(CALL_ENDS, hold_ms, stop);
  }
  // Also when the dial failed: a module that gave no answer may still be
  // dialling.
  Serial.println("AT+CHUP");
  if (stop && *stop) {
    // The program is about to end: the hang-up is seen through.
    if (!answer) putchar('\n');
    watchFor(HANG_UP_ANSWERS, HANG_UP_MS);
    return CALL_STOPPED;
  }
  if (!dialled) {
    // What was shown of the line ends on a line of its own.
    if (!answer) putchar('\n');
    printf("Call failed: the module answered the dial line with %s\n", answer ? answer : "nothing in 10 s");
    fflush(stdout);
    return CALL_FAILED;
  }
  if (ended) {
    printf("Call ended early: %s\n", ended);
    fflush(stdout);
    return CALL_FAILED;
  }
  line("Call disconnected");
  return CALL_HELD;
}

int Tavik::SendingShortMessage(const char* number, const char* text) {
  if (!isDialString(number, MESSAGE_NUMBER_MAX)) {
    line("Message refused: the number must be 1 to 20 characters of 0-9, * and #, with + only at the start");
    return 0;
  }
  if (!isMessageText(text)) {
    line("Message refused: the text holds a byte 26 or 27, which would end or cancel it early");
    return 0;
  }

  line("Setting SMS mode...");
  sendATcommand("AT+CMGF=1", "OK", SETTING_MS);
  line("Sending Short Message");
  char header[HEADER_LINE];
  snprintf(header, sizeof header, "AT+CMGS=\"%s\"", number);
  uint8_t answer = sendATcommand(header, ">", PROMPT_MS);
  if (answer == 1) {
    Serial.println(text);
    Serial.write(END_OF_MESSAGE);
    answer = sendATcommand("", "OK", SENT_MS);
    if (answer == 1) {
      line("Sent successfully ");
      return 1;
    }
    line("error ");
    return 0;
  }
  printf("error %o\n", static_cast<unsigned>(answer));
  fflush(stdout);
  return 0;
}

int Tavik::ReceivingShortMessage() {
  line("Setting SMS mode...");
  sendATcommand("AT+CMGF=1", "OK", SETTING_MS);
  sendATcommand("AT+CPMS=\"SM\",\"SM\",\"SM\"", "OK", SETTING_MS);
  uint8_t answer = sendATcommand("AT+CMGR=1", "+CMGR:", READ_HEADER_MS);
  if (answer != 1) {
    printf("error %o\n", static_cast<unsigned>(answer));
    fflush(stdout);
    return 0;
  }

  // The rest of the answer up to its final result: the header's rest, the
  // text and the "OK". The text itself may hold "OK" anywhere, even as a
  // line of its own, so the read ends only where the module ends the answer:
  // the text's own line end, then "OK" framed as a result line. That CR LF
  // is taken but not printed. An answer longer than the buffer does not run
  // past it: the oldest byte is printed as it leaves, so the line still
  // comes out whole and the end is still found.
  ReceiveWindow message(READ_BUFFER);
  bool printedPart = false;
  uint32_t lastByteAt = millis();
  bool ended = false;
  while (!ended) {
    if (Serial.available() > 0) {
      if (message.length() == message.capacity() - 1) {
        putchar(message.text()[0]);
        printedPart = true;
      }
      message.append(static_cast<unsigned char>(Serial.read()));
      lastByteAt = millis();
      ended = message.endsWith(END_OF_ANSWER);
    } else if (millis() - lastByteAt >= READ_SILENCE_MS) {
      if (printedPart) putchar('\n');
      line("error: the module went silent for 5 s before the \"OK\" that ends the message");
      return 0;
    } else {
      Serial.waitForInput(lastByteAt + READ_SILENCE_MS);
    }
  }
  fwrite(message.text(), 1, message.length() - RESULT_LINE_END, stdout);
  line("");
  return 1;
}
