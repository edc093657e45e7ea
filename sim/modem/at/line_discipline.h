// What the module does with each byte from the host, as a state machine:
// a command line (echo, the S5 character that edits it, control characters
// that do not count, the end at S3, "A/" that repeats the last line), or the
// text of a message after its prompt (ended by Ctrl-Z, cancelled by ESC,
// both echoed as the text is),
// in text mode or as the hex of a PDU. Pure: it knows no commands.
#pragma once

#include <cstddef>
#include <string>

namespace hwsim {

class LineDiscipline {
 public:
  enum class State { CommandLine, MessageText, MessagePdu };
  enum class Event { None, Line, RepeatLine, SendMessage, CancelMessage };

  // What one byte brings: bytes to echo (or a prompt), and what happened.
  struct Step {
    std::string echo;
    Event event = Event::None;
    std::string text;  // the line (without S3), or the message
  };

  Step feed(char byte);

  // After the prompt of AT+CMGS: the bytes that follow are the message.
  void enter_message(bool pdu);
  // Back to an empty command line (power-on, reset).
  void reset();
  State state() const { return state_; }

  // Settings the module changes: echo (ATE), S3, S4, S5.
  bool echo = true;
  // With echo on, the Ctrl-Z or ESC that ends a message is echoed too, as
  // on most firmwares.
  bool echo_message_end = true;
  char s3 = '\r';
  char s4 = '\n';
  char s5 = 8;

  static const char PROMPT[];          // "\r\n> "
  // A longer command line overflows the buffer and is discarded up to S3,
  // as real modules do.
  static constexpr size_t LINE_LIMIT = 556;
  static constexpr size_t MESSAGE_LIMIT = 4096; // bytes of a message kept; the rest is dropped

 private:
  Step command_byte(char byte);
  Step message_byte(char byte);

  State state_ = State::CommandLine;
  std::string line_;
  bool overlong_ = false;  // the line has overflowed the buffer
  std::string message_;
};

}  // namespace hwsim
