// What the call commands and the supplementary services share: the type of
// a number as 27.007 writes it, the service classes, the reasons and modes of
// call forwarding, and the form of a 0/1 setting of the host.
#pragma once

#include <string>

#include "sim/modem/at/core.h"

namespace hwsim {
namespace calls {

constexpr size_t MOST_DIAL_DIGITS = 40;
constexpr int TYPE_INTERNATIONAL = 145;
constexpr int TYPE_UNKNOWN = 129;
constexpr int CLASS_VOICE = 1;
constexpr int ALL_CLASSES = 7;
enum ForwardReason { FORWARD_UNCONDITIONAL, FORWARD_BUSY, FORWARD_NO_REPLY, FORWARD_NOT_REACHABLE,
                     FORWARD_ALL, FORWARD_ALL_CONDITIONAL };
enum ForwardMode { FORWARD_DISABLE, FORWARD_ENABLE, FORWARD_QUERY, FORWARD_REGISTER, FORWARD_ERASE };

inline int number_type(const std::string& number) {
  return !number.empty() && number[0] == '+' ? TYPE_INTERNATIONAL : TYPE_UNKNOWN;
}

// A 0/1 setting of the host: read as "+X: <n>" (and what follows), set.
inline Result flag_setting(ModemCore& m, const Command& c, bool& flag, const char* name, const std::string& read_tail) {
  switch (c.form) {
    case Form::Read: m.info(std::string(name) + ": " + (flag ? "1" : "0") + read_tail); return Result::ok();
    case Form::Test: m.info(std::string(name) + ": (0,1)"); return Result::ok();
    case Form::Exec: flag = false; return Result::ok();
    case Form::Set:
      if (c.args != "0" && c.args != "1") return Result::error();
      flag = c.args == "1";
      return Result::ok();
  }
  return Result::error();
}

}  // namespace calls
}  // namespace hwsim
