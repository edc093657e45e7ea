// Voice calls: dialling (D), hanging up (H, +CHUP), answering a call that
// comes in (A), the
// calling line's number (+CLIP), the list of calls (+CLCC) and the form of
// the ring (+CRC), and tones in a call (+VTS).
#include "sim/modem/modem_core.h"

namespace hwsim {
namespace {

constexpr size_t MOST_DIAL_DIGITS = 40;
constexpr uint32_t RING_EVERY_MS = 3000;
constexpr int RINGS_BEFORE_GIVING_UP = 10;
constexpr int TYPE_INTERNATIONAL = 145;
constexpr int TYPE_UNKNOWN = 129;

// The number of a dial string: its digits, without the modifiers of V.250
// (T, P, W, ",", "!", "@") that mean nothing to a GSM network.
bool dial_number(const std::string& dial, std::string& number) {
  number.clear();
  for (char c : dial) {
    if ((c >= '0' && c <= '9') || c == '*' || c == '#' || c == '+' || (c >= 'A' && c <= 'D')) {
      number += c;
    } else if (c != 'T' && c != 'P' && c != 'W' && c != ',' && c != '!' && c != '@' && c != 'I' &&
               c != 'G' && c != 'i' && c != 'g') {
      return false;
    }
  }
  // The limit counts what is left without the modifiers: T*12,34 has become *1234, five
  // characters. A string of modifiers only is refused as empty.
  return !number.empty() && number.size() <= MOST_DIAL_DIGITS;
}

Result dial(ModemCore& m, const Command& c) {
  if (c.args.rfind("*99", 0) == 0 && c.args.size() > 3 && c.args.back() == '#') return dial_data(m, c.args);
  bool voice = !c.args.empty() && c.args.back() == ';';
  std::string number;
  if (!dial_number(voice ? c.args.substr(0, c.args.size() - 1) : c.args, number) || m.call_active ||
      m.ringing) {
    return Result::error();
  }
  m.dialled = number;
  m.call_incoming = false;
  CallOutcome outcome = m.settings.call;
  if (!voice || !m.registered()) outcome = CallOutcome::NoCarrier;
  int code = RESULT_NO_CARRIER;
  switch (outcome) {
    case CallOutcome::Ok:
      m.call_active = true;
      return Result::ok();
    case CallOutcome::Error:
      return Result::error();
    case CallOutcome::Busy:
      code = RESULT_BUSY;
      break;
    case CallOutcome::NoCarrier:
      code = RESULT_NO_CARRIER;
      break;
    case CallOutcome::NoAnswer:
      code = RESULT_NO_ANSWER;
      break;
  }
  // The network takes its time to refuse a call; the module waits for it.
  m.hold();
  m.sched.after_ms(m.timing.call_fail_ms, [&m, code] { m.finish(Result::result_code(code)); });
  return Result::later();
}

// Ends the call, or refuses the one coming in.
void end_calls(ModemCore& m) {
  m.call_active = false;
  m.ringing = false;
}

Result hang_up(ModemCore& m, const Command& c) {
  if (!c.args.empty() && c.args != "0") return Result::error();
  if (hang_up_data(m)) return Result::ok();
  end_calls(m);
  return Result::ok();
}

Result hang_up_all(ModemCore& m, const Command& c) {
  if (c.form == Form::Test) return Result::ok();
  if (c.form != Form::Exec) return Result::error();
  end_calls(m);
  return Result::ok();
}

Result answer(ModemCore& m, const Command& c) {
  if (!c.args.empty()) return Result::error();
  if (!m.ringing) return Result::result_code(RESULT_NO_CARRIER);  // nothing to answer
  m.ringing = false;
  m.call_active = true;
  m.call_incoming = true;
  return Result::ok();
}

void ring_once(ModemCore& m, uint64_t generation, int left) {
  if (!m.ringing || generation != m.ring_generation) return;
  if (left == 0) {
    m.ringing = false;
    m.final_result(Result::result_code(RESULT_NO_CARRIER));  // the caller gave up
    return;
  }
  m.unsolicited(m.at.crc ? "+CRING: VOICE" : "RING");
  if (m.at.clip) {
    int type = !m.dialled.empty() && m.dialled[0] == '+' ? TYPE_INTERNATIONAL : TYPE_UNKNOWN;
    m.unsolicited("+CLIP: \"" + m.dialled + "\"," + std::to_string(type) + ",\"\",0,\"\",0");
  }
  m.sched.after_ms(RING_EVERY_MS, [&m, generation, left] { ring_once(m, generation, left - 1); });
}

Result calling_line(ModemCore& m, const Command& c) {
  switch (c.form) {
    case Form::Read: m.info(std::string("+CLIP: ") + (m.at.clip ? "1" : "0") + ",1"); return Result::ok();
    case Form::Test: m.info("+CLIP: (0,1)"); return Result::ok();
    case Form::Set:
      if (c.args != "0" && c.args != "1") return Result::error();
      m.at.clip = c.args == "1";
      return Result::ok();
    case Form::Exec: return Result::error();
  }
  return Result::error();
}

// +VTS: tones in the call, as a list of DTMF characters.
Result tones(ModemCore& m, const Command& c) {
  if (c.form == Form::Test) {
    m.info("+VTS: (0-9,*,#,A,B,C,D)");
    return Result::ok();
  }
  if (c.form != Form::Set) return Result::error();
  for (const std::string& tone : split_arguments(c.args)) {
    std::string value = tone;
    unquote(tone, value);
    if (value.size() != 1 || std::string("0123456789*#ABCD").find(value[0]) == std::string::npos) {
      return Result::error();
    }
  }
  return m.call_active ? Result::ok() : Result::cme(CME_NOT_ALLOWED);
}

// +CRC: incoming calls reported as +CRING: VOICE instead of RING.
Result cellular_result_codes(ModemCore& m, const Command& c) {
  switch (c.form) {
    case Form::Read: m.info(std::string("+CRC: ") + (m.at.crc ? "1" : "0")); return Result::ok();
    case Form::Test: m.info("+CRC: (0,1)"); return Result::ok();
    case Form::Exec: m.at.crc = false; return Result::ok();
    case Form::Set:
      if (c.args != "0" && c.args != "1") return Result::error();
      m.at.crc = c.args == "1";
      return Result::ok();
  }
  return Result::error();
}

// +CLCC: <id>,<dir>,<stat>,<mode>,<mpty>,<number>,<type> of each call; the
// one call there can be is outgoing (0) or incoming (1), active (0) or
// ringing (4), voice (0).
Result call_list(ModemCore& m, const Command& c) {
  if (c.form == Form::Test) return Result::ok();
  if (c.form != Form::Exec) return Result::error();
  if (m.call_active || m.ringing) {
    int type = !m.dialled.empty() && m.dialled[0] == '+' ? TYPE_INTERNATIONAL : TYPE_UNKNOWN;
    std::string direction = m.ringing || m.call_incoming ? "1" : "0";
    std::string state = m.ringing ? "4" : "0";
    m.info("+CLCC: 1," + direction + "," + state + ",0,0,\"" + m.dialled + "\"," + std::to_string(type));
  }
  return Result::ok();
}

}  // namespace

void ring(ModemCore& m, const std::string& number) {
  if (m.power != ModemPower::On || m.call_active || m.ringing || !m.registered()) return;
  m.ringing = true;
  m.dialled = number;
  ring_once(m, ++m.ring_generation, RINGS_BEFORE_GIVING_UP);
}

const std::vector<CommandEntry>& call_commands() {
  static const auto* entries = new std::vector<CommandEntry>{
      {"D", dial},
      {"H", hang_up},
      {"A", answer},
      {"+CHUP", hang_up_all},
      {"+CLIP", calling_line},
      {"+CLCC", call_list},
      {"+CRC", cellular_result_codes},
      {"+VTS", tones},
  };
  return *entries;
}

}  // namespace hwsim
