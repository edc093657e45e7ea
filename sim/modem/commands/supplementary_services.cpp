// Supplementary services of a voice line (3GPP TS 27.007, 7; TS 22.081 to
// 22.083 for what they mean): the calling and connected line's number shown
// (+CLIP, +COLP) or withheld (+CLIR), call waiting (+CCWA), call forwarding
// (+CCFC) and the notifications of these services (+CSSN). The network's
// side of each is a setting of the module that the calls (calls.cpp) obey.
#include <string>
#include <vector>

#include "sim/modem/commands/call_common.h"

namespace hwsim {
namespace {

using namespace calls;

constexpr int CLIR_TEMPORARY_ALLOWED = 4;  // +CLIR <m>: the network's default is to show
constexpr int COLP_PROVISIONED = 1;

Result calling_line(ModemCore& m, const Command& c) {
  if (c.form == Form::Exec) return Result::error();
  return flag_setting(m, c, m.at.clip, "+CLIP", ",1");
}

Result connected_line(ModemCore& m, const Command& c) {
  return flag_setting(m, c, m.call_settings.colp, "+COLP", "," + std::to_string(COLP_PROVISIONED));
}

// +CLIR: the host's wish (0 as subscribed, 1 hide, 2 show) and what the
// network holds.
Result calling_line_restriction(ModemCore& m, const Command& c) {
  int value = 0;
  switch (c.form) {
    case Form::Read:
      m.info("+CLIR: " + std::to_string(m.call_settings.clir) + "," + std::to_string(CLIR_TEMPORARY_ALLOWED));
      return Result::ok();
    case Form::Test: m.info("+CLIR: (0-2)"); return Result::ok();
    case Form::Exec: m.call_settings.clir = 0; return Result::ok();
    case Form::Set:
      if (!parse_number(c.args, value) || value > 2) return Result::error();
      m.call_settings.clir = value;
      return Result::ok();
  }
  return Result::error();
}

// +CCWA=[<n>[,<mode>[,<class>]]]: n shows waiting calls; mode 0 and 1 turn
// the network's service off and on, 2 asks it.
Result call_waiting(ModemCore& m, const Command& c) {
  CallSettings& s = m.call_settings;
  switch (c.form) {
    case Form::Read: m.info(std::string("+CCWA: ") + (s.ccwa_reports ? "1" : "0")); return Result::ok();
    case Form::Test: m.info("+CCWA: (0,1)"); return Result::ok();
    case Form::Exec: s.ccwa_reports = false; return Result::ok();
    case Form::Set: break;
  }
  std::vector<std::string> args = split_arguments(c.args);
  int n = 0, mode = -1, service_class = ALL_CLASSES;
  if (args.size() > 3 || (!args[0].empty() && (!parse_number(args[0], n) || n > 1)) ||
      (args.size() >= 2 && !args[1].empty() && (!parse_number(args[1], mode) || mode > 2)) ||
      (args.size() == 3 && !args[2].empty() && !parse_number(args[2], service_class))) {
    return Result::error();
  }
  if (!args[0].empty()) s.ccwa_reports = n == 1;
  if (mode < 0) return Result::ok();
  if (!m.registered()) return Result::cme(CME_NO_NETWORK);
  if (mode == 2) {
    m.info(std::string("+CCWA: ") + (s.waiting_service ? "1" : "0") + "," + std::to_string(CLASS_VOICE));
  } else {
    s.waiting_service = mode == 1;
  }
  return Result::ok();
}

// +CCFC=<reason>,<mode>[,<number>[,<type>[,<class>[,<subaddr>[,<satype>[,<time>]]]]]]
Result call_forwarding(ModemCore& m, const Command& c) {
  if (c.form == Form::Test) {
    m.info("+CCFC: (0-5)");
    return Result::ok();
  }
  if (c.form != Form::Set) return Result::error();
  std::vector<std::string> args = split_arguments(c.args);
  int reason = 0, mode = 0, type = 0, service_class = ALL_CLASSES, time = 20;
  std::string number;
  if (args.size() < 2 || args.size() > 8 || !parse_number(args[0], reason) || reason > FORWARD_ALL_CONDITIONAL ||
      !parse_number(args[1], mode) || mode > FORWARD_ERASE ||
      (args.size() >= 3 && !args[2].empty() && !unquote(args[2], number)) ||
      (args.size() >= 4 && !args[3].empty() && (!parse_number(args[3], type) || type > 255)) ||
      (args.size() >= 5 && !args[4].empty() && !parse_number(args[4], service_class)) ||
      (args.size() == 8 && !args[7].empty() && (!parse_number(args[7], time) || time < 5 || time > 30))) {
    return Result::error();
  }
  if (!number.empty() && (number.size() > MOST_DIAL_DIGITS ||
                          number.find_first_not_of("+0123456789*#") != std::string::npos)) {
    return Result::cme(CME_INVALID_DIAL_CHARACTERS);
  }
  if (!m.registered()) return Result::cme(CME_NO_NETWORK);
  std::vector<int> reasons;
  if (reason == FORWARD_ALL) {
    reasons = {FORWARD_UNCONDITIONAL, FORWARD_BUSY, FORWARD_NO_REPLY, FORWARD_NOT_REACHABLE};
  } else if (reason == FORWARD_ALL_CONDITIONAL) {
    reasons = {FORWARD_BUSY, FORWARD_NO_REPLY, FORWARD_NOT_REACHABLE};
  } else {
    reasons = {reason};
  }
  if (mode == FORWARD_QUERY) {
    if (reasons.size() != 1) return Result::cme(CME_NOT_ALLOWED);
    const Forwarding& f = m.call_settings.forwarding[static_cast<size_t>(reason)];
    if (!f.active) {
      m.info("+CCFC: 0," + std::to_string(ALL_CLASSES));
    } else {
      std::string line = "+CCFC: 1," + std::to_string(CLASS_VOICE) + ",\"" + f.number + "\"," + std::to_string(f.type);
      if (reason == FORWARD_NO_REPLY) line += ",,," + std::to_string(f.time);
      m.info(line);
    }
    return Result::ok();
  }
  if (mode == FORWARD_REGISTER && number.empty()) return Result::error();
  for (int r : reasons) {
    Forwarding& f = m.call_settings.forwarding[static_cast<size_t>(r)];
    switch (mode) {
      case FORWARD_DISABLE: f.active = false; break;
      case FORWARD_ERASE: f = Forwarding{}; break;
      case FORWARD_ENABLE:
      case FORWARD_REGISTER:
        if (!number.empty()) {
          f.number = number;
          f.type = type ? type : number_type(number);
          f.registered = true;
        }
        if (!f.registered) return Result::cme(CME_NOT_ALLOWED);  // no number to forward to
        f.time = time;
        f.active = true;
        break;
    }
  }
  return Result::ok();
}

// +CSSN=[<n>[,<m>]]: +CSSI for calls the module makes, +CSSU for others.
Result service_notifications(ModemCore& m, const Command& c) {
  CallSettings& s = m.call_settings;
  switch (c.form) {
    case Form::Read:
      m.info(std::string("+CSSN: ") + (s.cssi ? "1" : "0") + "," + (s.cssu ? "1" : "0"));
      return Result::ok();
    case Form::Test: m.info("+CSSN: (0,1),(0,1)"); return Result::ok();
    case Form::Exec: s.cssi = s.cssu = false; return Result::ok();
    case Form::Set: break;
  }
  std::vector<std::string> args = split_arguments(c.args);
  if (args.size() > 2 || (args[0] != "0" && args[0] != "1") ||
      (args.size() == 2 && args[1] != "0" && args[1] != "1")) {
    return Result::error();
  }
  s.cssi = args[0] == "1";
  if (args.size() == 2) s.cssu = args[1] == "1";
  return Result::ok();
}

}  // namespace

const std::vector<CommandEntry>& supplementary_service_commands() {
  static const auto* entries = new std::vector<CommandEntry>{
      {"+CLIP", calling_line},
      {"+COLP", connected_line},
      {"+CLIR", calling_line_restriction},
      {"+CCWA", call_waiting},
      {"+CCFC", call_forwarding},
      {"+CSSN", service_notifications},
  };
  return *entries;
}

}  // namespace hwsim
