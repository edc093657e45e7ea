// A V.250 command line taken apart: what follows "AT" becomes the commands
// it holds, basic ones run together (E0V1, &F, S3=13, D...;) and extended
// ones after a semicolon (+CMEE=1;+CREG=2). Pure.
#pragma once

#include <string>
#include <vector>

namespace hwsim {

// How an extended command is used: AT+X, AT+X?, AT+X=?, AT+X=<args>.
enum class Form { Exec, Read, Test, Set };

struct Command {
  bool extended = false;
  std::string name;  // "E", "&F", "S", "D" for basic commands; "+CMEE" for extended ones
  Form form = Form::Exec;
  // Extended: what follows '='. Basic: the number after the letter ("" when
  // none), the dial string of D, the value of S<n>=<v>.
  std::string args;
  int s_register = -1;  // S<n>
};

// The commands of a line's body (after "AT"; command names already in
// upper case). Blanks outside quotes are no part of a command. False when the
// line is not well formed, and then nothing of it runs.
bool parse_command_line(const std::string& body, std::vector<Command>& commands);

// Upper case outside double quotes: command names match in any case, quoted
// arguments keep theirs.
std::string upper_outside_quotes(const std::string& text);

// The arguments of an extended command, split at commas outside quotes;
// each kept as written (quotes included).
std::vector<std::string> split_arguments(const std::string& args);
// An argument without its quotes; false when it is not quoted.
bool unquote(const std::string& argument, std::string& value);
// A decimal argument of up to nine digits.
bool parse_number(const std::string& text, int& value);

}  // namespace hwsim
