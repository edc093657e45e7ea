// The syntax of a command line (ITU-T V.250, 5.3 and 5.4).
#include "sim/modem/at/command_line.h"

#include <cctype>
#include <cstdlib>

namespace hwsim {
namespace {

// Characters that begin an extended command name: '+' for the standard
// ones, the others for makers' own (which the module knows none of, but a
// client's probe of one must get ERROR, not spoil the parse).
bool extended_prefix(char c) { return c == '+' || c == '$' || c == '%' || c == '^' || c == '!'; }

// '=', '?', ';' and the quote are not among these, so they end a name. Digits are, so in +X1 the 1
// belongs to the name, unlike in E1.
bool name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '!' || c == '%' || c == '-' ||
         c == '.' || c == '/' || c == ':' || c == '_';
}

bool digit(char c) { return std::isdigit(static_cast<unsigned char>(c)); }

std::string without_blanks(const std::string& text) {
  std::string out;
  bool quoted = false;
  for (char c : text) {
    if (c == '"') quoted = !quoted;
    if (quoted || c != ' ') out += c;
  }
  return out;
}

}  // namespace

std::string upper_outside_quotes(const std::string& text) {
  std::string out = text;
  bool quoted = false;
  for (char& c : out) {
    if (c == '"') quoted = !quoted;
    if (!quoted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

// Walks the body once, each branch leaving i just after its command. An empty body gives true and
// no commands, which run_commands answers with OK. On false, commands may still hold those read
// before the fault, so the return value must be checked first.
bool parse_command_line(const std::string& raw, std::vector<Command>& commands) {
  commands.clear();
  const std::string body = without_blanks(raw);
  size_t i = 0;
  while (i < body.size()) {
    char c = body[i];
    Command command;
    if (c == ';') {
      ++i;
      continue;
    }
    if (extended_prefix(c)) {
      size_t end = i + 1;
      while (end < body.size() && name_char(body[end])) ++end;
      if (end == i + 1) return false;
      command.extended = true;
      command.name = body.substr(i, end - i);
      i = end;
      // Tested before the plain '=', which would otherwise take the question mark as an argument.
      // With i at the end of the body, compare sees an empty string and does not throw.
      if (body.compare(i, 2, "=?") == 0) {
        command.form = Form::Test;
        i += 2;
      } else if (i < body.size() && body[i] == '?') {
        command.form = Form::Read;
        ++i;
      } else if (i < body.size() && body[i] == '=') {
        command.form = Form::Set;
        size_t start = ++i;
        bool quoted = false;
        // A semicolon inside quotes belongs to the argument: +X="a;b";E0 gives "a;b" with its
        // quotes, and then E0.
        while (i < body.size() && (quoted || body[i] != ';')) {
          if (body[i] == '"') quoted = !quoted;
          ++i;
        }
        if (quoted) return false;
        command.args = body.substr(start, i - start);
      }
      // Unlike a basic command, an extended one must be followed by a semicolon or the end of the
      // line: +X?E0 is refused.
      if (i < body.size() && body[i] != ';') return false;
    } else if (c == 'D') {
      // The dial string runs to a semicolon (a voice call, after which more
      // commands may follow) or to the end of the line.
      size_t end = body.find(';', i + 1);
      // The semicolon stays in the arguments, so D123;H gives D with 123; and then H, and a
      // handler can recognise the voice call.
      end = end == std::string::npos ? body.size() : end + 1;
      command.name = "D";
      command.args = body.substr(i + 1, end - i - 1);
      i = end;
    } else if (c == 'S') {
      size_t start = ++i;
      while (i < body.size() && digit(body[i])) ++i;
      // One to three digits, so a register number up to 999 can reach the handler.
      if (i == start || i - start > 3) return false;
      command.name = "S";
      command.s_register = std::atoi(body.substr(start, i - start).c_str());
      if (i < body.size() && body[i] == '?') {
        command.form = Form::Read;
        ++i;
      } else if (i < body.size() && body[i] == '=') {
        command.form = Form::Set;
        start = ++i;
        while (i < body.size() && digit(body[i])) ++i;
        command.args = body.substr(start, i - start);
      }
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '&') {
      size_t start = i;
      if (c == '&') {
        ++i;
        if (i == body.size() || !std::isalpha(static_cast<unsigned char>(body[i]))) return false;
      }
      ++i;
      command.name = body.substr(start, i - start);
      start = i;
      while (i < body.size() && digit(body[i])) ++i;
      // E0V1 gives E with 0 here and V with 1 on the next turn; no semicolon is needed between
      // them.
      command.args = body.substr(start, i - start);
      if (i < body.size() && body[i] == '?') {  // ATE?, AT&C? and the like
        command.form = Form::Read;
        ++i;
      }
    } else {
      return false;
    }
    commands.push_back(command);
  }
  return true;
}

// The result is never empty: no text gives one empty part, and ,5 gives an empty part and then 5,
// so an omitted argument keeps its position.
std::vector<std::string> split_arguments(const std::string& args) {
  std::vector<std::string> parts(1);
  bool quoted = false;
  for (char c : args) {
    if (c == '"') quoted = !quoted;
    if (c == ',' && !quoted) {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

bool unquote(const std::string& argument, std::string& value) {
  // The size test stops a lone quote, which is both first and last character, from passing as a
  // quoted text.
  if (argument.size() < 2 || argument.front() != '"' || argument.back() != '"') return false;
  value = argument.substr(1, argument.size() - 2);
  return true;
}

bool parse_number(const std::string& text, int& value) {
  // Nine digits reach 999999999 at most, which fits a 32-bit int, so atoi cannot overflow. A sign
  // is refused below, and value is unchanged on failure.
  if (text.empty() || text.size() > 9) return false;
  for (char c : text) {
    if (!digit(c)) return false;
  }
  value = std::atoi(text.c_str());
  return true;
}

}  // namespace hwsim
