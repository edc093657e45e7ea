// The module's line discipline (ITU-T V.250, 5.2; 3GPP TS 27.005, 3.5.1
// and 4.3 for the message prompt).
#include "sim/modem/at/line_discipline.h"

namespace hwsim {
namespace {

constexpr char CTRL_Z = 26;  // ends a message: send it
constexpr char ESC = 27;     // ends a message: drop it
constexpr char DEL = 127;
constexpr char CR = '\r';
constexpr char LF = '\n';

bool control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == DEL; }

}  // namespace

const char LineDiscipline::PROMPT[] = "\r\n> ";

LineDiscipline::Step LineDiscipline::feed(char byte) {
  return state_ == State::CommandLine ? command_byte(byte) : message_byte(byte);
}

LineDiscipline::Step LineDiscipline::command_byte(char byte) {
  Step step;
  if (byte == s3) {
    if (echo) step.echo = std::string(1, s3);
    if (overlong_) {
      overlong_ = false;  // nothing of it runs
      return step;
    }
    step.event = Event::Line;
    step.text = std::move(line_);
    line_.clear();
  } else if (overlong_) {
    // The buffer overflowed: the rest of the line is lost up to S3.
  } else if (byte == s5) {
    if (line_.empty()) return step;
    line_.pop_back();
    if (echo) step.echo = std::string(1, s5);
  } else if (byte == '/' && (line_ == "A" || line_ == "a")) {
    // "A/" repeats the last command line at once, without S3.
    if (echo) step.echo = "/";
    step.event = Event::RepeatLine;
    line_.clear();
  } else if (control(byte)) {
    // Not part of a command (a NUL, a stray Ctrl-Z, ESC, the LF after CR).
  } else if (line_.size() < LINE_LIMIT) {
    line_ += byte;
    if (echo) step.echo = std::string(1, byte);
  } else {
    overlong_ = true;
    line_.clear();
  }
  return step;
}

LineDiscipline::Step LineDiscipline::message_byte(char byte) {
  Step step;
  bool pdu = state_ == State::MessagePdu;
  if (byte == CTRL_Z || byte == ESC) {
    // Echoed like the text before it: a host that strips the echo up to the
    // Ctrl-Z finds it.
    if (echo && echo_message_end) step.echo = std::string(1, byte);
    step.event = byte == CTRL_Z ? Event::SendMessage : Event::CancelMessage;
    step.text = std::move(message_);
    message_.clear();
    state_ = State::CommandLine;
  } else if (pdu && (byte == CR || byte == LF)) {
    // Hex digits only; a line end between them means nothing.
  } else if (byte == LF && message_.empty()) {
    // The LF that ended the AT+CMGS line is no part of the text.
  } else {
    if (message_.size() < MESSAGE_LIMIT) message_ += byte;
    if (byte == CR) {
      step.echo = PROMPT;  // a line of the text is done: prompt for the next
    } else if (echo && byte != LF) {
      step.echo = std::string(1, byte);
    }
  }
  return step;
}

void LineDiscipline::enter_message(bool pdu) {
  state_ = pdu ? State::MessagePdu : State::MessageText;
  message_.clear();
}

void LineDiscipline::reset() {
  state_ = State::CommandLine;
  overlong_ = false;
  line_.clear();
  message_.clear();
}

}  // namespace hwsim
