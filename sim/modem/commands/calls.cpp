// Voice calls: dialling (D), hanging up (H, +CHUP), answering a call that
// comes in (A), the list of calls (+CLCC), holding and swapping (+CHLD), the
// form of the ring (+CRC), tones (+VTS), the loudspeaker (+CLVL) and the
// microphone (+CMUT). 3GPP TS 27.007, 6 and 7. The services that act on
// calls (the numbers shown, waiting, forwarding) are in
// supplementary_services.cpp.
#include <algorithm>

#include "sim/modem/commands/call_common.h"

namespace hwsim {
namespace {

using namespace calls;

constexpr uint32_t RING_EVERY_MS = 3000;
constexpr uint32_t DIAL_TO_ALERT_MS = 1000;  // the network finds the other side
constexpr int RINGS_BEFORE_GIVING_UP = 10;
constexpr int MOST_VOLUME = 100;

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
  return !number.empty() && number.size() <= MOST_DIAL_DIGITS;
}

VoiceCall* find_call(ModemCore& m, CallState state) {
  for (VoiceCall& call : m.calls) {
    if (call.state == state) return &call;
  }
  return nullptr;
}

VoiceCall* find_call_id(ModemCore& m, int id) {
  for (VoiceCall& call : m.calls) {
    if (call.id == id) return &call;
  }
  return nullptr;
}

bool being_set_up(const VoiceCall& c) { return c.state == CallState::Dialling || c.state == CallState::Alerting; }

int free_id(const ModemCore& m) {
  for (int id = 1;; ++id) {
    if (std::none_of(m.calls.begin(), m.calls.end(), [id](const VoiceCall& c) { return c.id == id; })) return id;
  }
}

void remove_call(ModemCore& m, int id) {
  m.calls.erase(std::remove_if(m.calls.begin(), m.calls.end(), [id](const VoiceCall& c) { return c.id == id; }),
                m.calls.end());
}

// The call a timer was set for, while it is still there.
VoiceCall* call_of(ModemCore& m, uint64_t token) {
  for (VoiceCall& call : m.calls) {
    if (call.token == token) return &call;
  }
  return nullptr;
}

void ring_once(ModemCore& m, uint64_t token, int left);

// A call ended by the other side or the network: its result code comes on
// its own, as a report does, and the indicators after it.
void call_ended(ModemCore& m) {
  m.sched.report = true;
  m.final_result(Result::result_code(RESULT_NO_CARRIER));
  m.sched.report = false;
}

// A waiting call left alone once the other call has ended rings as any.
void waiting_rings(ModemCore& m) {
  if (m.calls.size() != 1 || m.calls[0].state != CallState::Waiting) return;
  m.calls[0].state = CallState::Incoming;
  ring_once(m, m.calls[0].token, RINGS_BEFORE_GIVING_UP);
}

void ring_once(ModemCore& m, uint64_t token, int left) {
  VoiceCall* call = call_of(m, token);
  if (!call || call->state != CallState::Incoming) return;
  if (left == 0) {
    remove_call(m, call->id);
    call_ended(m);  // the caller gave up
    return;
  }
  m.unsolicited(m.at.crc ? "+CRING: VOICE" : "RING");
  if (m.at.clip) {
    m.unsolicited("+CLIP: \"" + call->number + "\"," + std::to_string(number_type(call->number)) + ",\"\",0,\"\",0");
  }
  m.sched.after_ms(RING_EVERY_MS, [&m, token, left] { ring_once(m, token, left - 1); });
}

// The dialled call reaches the other side, which answers after a while.
void call_progress(ModemCore& m, uint64_t token, bool reports_connect) {
  VoiceCall* call = call_of(m, token);
  if (!call || !being_set_up(*call)) return;
  uint32_t answer_ms = m.timing.call_answer_ms;
  if (call->state == CallState::Dialling) {
    call->state = CallState::Alerting;
    indicators_changed(m);
    uint32_t wait = answer_ms > DIAL_TO_ALERT_MS ? answer_ms - DIAL_TO_ALERT_MS : 0;
    m.sched.after_ms(wait, [&m, token, reports_connect] { call_progress(m, token, reports_connect); });
    return;
  }
  call->state = CallState::Active;
  if (reports_connect) {
    m.info("+COLP: \"" + call->number + "\"," + std::to_string(number_type(call->number)));
    m.finish(Result::ok());
  } else {
    indicators_changed(m);
  }
}

Result dial(ModemCore& m, const Command& c) {
  if (c.args.rfind("*99", 0) == 0 && c.args.size() > 3 && c.args.back() == '#') return dial_data(m, c.args);
  bool voice = !c.args.empty() && c.args.back() == ';';
  std::string number;
  if (!dial_number(voice ? c.args.substr(0, c.args.size() - 1) : c.args, number) || !m.calls.empty()) {
    return Result::error();
  }
  m.dialled = number;
  CallOutcome outcome = m.settings.call;
  if (!voice || !m.registered()) outcome = CallOutcome::NoCarrier;
  int code = RESULT_NO_CARRIER;
  // +CSSI before the call's own results: forwarding of this line is on.
  if (m.call_settings.cssi && outcome != CallOutcome::Error) {
    const auto& f = m.call_settings.forwarding;
    constexpr int CSSI_UNCONDITIONAL_ACTIVE = 0, CSSI_CONDITIONAL_ACTIVE = 1;
    if (f[FORWARD_UNCONDITIONAL].active) {
      m.info("+CSSI: " + std::to_string(CSSI_UNCONDITIONAL_ACTIVE));
    } else if (f[FORWARD_BUSY].active || f[FORWARD_NO_REPLY].active || f[FORWARD_NOT_REACHABLE].active) {
      m.info("+CSSI: " + std::to_string(CSSI_CONDITIONAL_ACTIVE));
    }
  }
  switch (outcome) {
    case CallOutcome::Ok: {
      VoiceCall call;
      call.id = free_id(m);
      call.number = number;
      call.state = m.timing.call_answer_ms == 0 ? CallState::Active : CallState::Dialling;
      call.token = ++m.call_generation;
      m.calls.push_back(call);
      if (call.state == CallState::Active) {
        if (m.call_settings.colp) m.info("+COLP: \"" + number + "\"," + std::to_string(number_type(number)));
        return Result::ok();
      }
      // With +COLP the command ends when the other side answers, after
      // its number; without, at once.
      bool colp = m.call_settings.colp;
      uint64_t token = call.token;
      m.sched.after_ms(std::min(DIAL_TO_ALERT_MS, m.timing.call_answer_ms),
                       [&m, token, colp] { call_progress(m, token, colp); });
      if (!colp) return Result::ok();
      m.hold();
      return Result::later();
    }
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

Result hang_up(ModemCore& m, const Command& c) {
  if (!c.args.empty() && c.args != "0") return Result::error();
  if (hang_up_data(m)) return Result::ok();
  end_all_calls(m);
  return Result::ok();
}

Result hang_up_all(ModemCore& m, const Command& c) {
  if (c.form == Form::Test) return Result::ok();
  if (c.form != Form::Exec) return Result::error();
  end_all_calls(m);
  return Result::ok();
}

Result answer(ModemCore& m, const Command& c) {
  if (!c.args.empty()) return Result::error();
  VoiceCall* call = find_call(m, CallState::Incoming);
  if (!call) return Result::result_code(RESULT_NO_CARRIER);  // nothing to answer
  call->state = CallState::Active;
  return Result::ok();
}

// +CHLD: 0 releases the held calls or refuses the waiting one; 1 ends the
// active call and takes the other; 1x ends call x; 2 holds the active call
// and takes the other (a swap); 2x keeps call x and holds the rest. No
// multiparty calls in this network.
Result hold_and_multiparty(ModemCore& m, const Command& c) {
  if (c.form == Form::Test) {
    m.info("+CHLD: (0,1,1x,2,2x)");
    return Result::ok();
  }
  if (c.form != Form::Set || c.args.empty() || c.args.size() > 2 ||
      c.args.find_first_not_of("0123456789") != std::string::npos) {
    return Result::error();
  }
  int action = c.args[0] - '0';
  int id = c.args.size() == 2 ? c.args[1] - '0' : 0;
  if (action > 4 || (id != 0 && action != 1 && action != 2)) return Result::error();
  if (action >= 3) return Result::cme(CME_NOT_ALLOWED);
  if (m.calls.empty()) return Result::cme(CME_NOT_ALLOWED);
  VoiceCall* waiting = find_call(m, CallState::Waiting);
  if (action == 0) {
    if (waiting) {
      remove_call(m, waiting->id);
    } else {
      while (VoiceCall* held = find_call(m, CallState::Held)) remove_call(m, held->id);
    }
    return Result::ok();
  }
  if (id != 0) {
    VoiceCall* named = find_call_id(m, id);
    if (!named) return Result::cme(CME_NOT_FOUND);
    if (action == 1) {
      remove_call(m, id);
      waiting_rings(m);
      return Result::ok();
    }
    for (VoiceCall& call : m.calls) {
      if (call.id == id) {
        call.state = CallState::Active;
      } else if (call.state == CallState::Active) {
        call.state = CallState::Held;
      }
    }
    return Result::ok();
  }
  if (action == 1) {
    bool other = waiting || find_call(m, CallState::Held);
    while (VoiceCall* active = find_call(m, CallState::Active)) remove_call(m, active->id);
    if (other) {
      VoiceCall* next = find_call(m, CallState::Waiting);
      if (!next) next = find_call(m, CallState::Held);
      if (next) next->state = CallState::Active;
    }
    return Result::ok();
  }
  // 2: the active call goes on hold; the waiting one, else the held one,
  // comes in.
  for (VoiceCall& call : m.calls) {
    if (call.state == CallState::Active) {
      call.state = CallState::Held;
    } else if (call.state == CallState::Waiting || (!waiting && call.state == CallState::Held)) {
      call.state = CallState::Active;
    }
  }
  return Result::ok();
}

Result cellular_result_codes(ModemCore& m, const Command& c) { return flag_setting(m, c, m.at.crc, "+CRC", ""); }

Result mute(ModemCore& m, const Command& c) {
  if (c.form == Form::Exec) return Result::error();
  return flag_setting(m, c, m.call_settings.muted, "+CMUT", "");
}

Result loudspeaker_volume(ModemCore& m, const Command& c) {
  int value = 0;
  switch (c.form) {
    case Form::Read: m.info("+CLVL: " + std::to_string(m.call_settings.volume)); return Result::ok();
    case Form::Test: m.info("+CLVL: (0-" + std::to_string(MOST_VOLUME) + ")"); return Result::ok();
    case Form::Exec: return Result::error();
    case Form::Set:
      if (!parse_number(c.args, value) || value > MOST_VOLUME) return Result::error();
      m.call_settings.volume = value;
      return Result::ok();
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
  return find_call(m, CallState::Active) ? Result::ok() : Result::cme(CME_NOT_ALLOWED);
}

// +CLCC: <id>,<dir>,<stat>,<mode>,<mpty>,<number>,<type> of each call.
Result call_list(ModemCore& m, const Command& c) {
  if (c.form == Form::Test) return Result::ok();
  if (c.form != Form::Exec) return Result::error();
  std::vector<std::string> lines;
  std::vector<VoiceCall> calls = m.calls;
  std::sort(calls.begin(), calls.end(), [](const VoiceCall& a, const VoiceCall& b) { return a.id < b.id; });
  for (const VoiceCall& call : calls) {
    lines.push_back("+CLCC: " + std::to_string(call.id) + "," + (call.incoming ? "1" : "0") + "," +
                    std::to_string(static_cast<int>(call.state)) + ",0,0,\"" + call.number + "\"," +
                    std::to_string(number_type(call.number)));
  }
  if (!lines.empty()) m.info_lines(lines);
  return Result::ok();
}

}  // namespace

void ring(ModemCore& m, const std::string& number) {
  if (m.power != ModemPower::On || !m.registered() || m.calls.size() >= 2) return;
  if (m.call_settings.forwarding[FORWARD_UNCONDITIONAL].active) return;  // the network sends it on
  VoiceCall call;
  call.id = free_id(m);
  call.incoming = true;
  call.number = number;
  call.token = ++m.call_generation;
  if (m.calls.empty()) {
    call.state = CallState::Incoming;
    m.calls.push_back(call);
    ring_once(m, call.token, RINGS_BEFORE_GIVING_UP);
    indicators_changed(m);
    return;
  }
  if (m.calls[0].state == CallState::Incoming || being_set_up(m.calls[0]) || !m.call_settings.waiting_service) {
    return;  // busy for the caller
  }
  call.state = CallState::Waiting;
  m.calls.push_back(call);
  if (m.call_settings.ccwa_reports) {
    m.unsolicited("+CCWA: \"" + number + "\"," + std::to_string(number_type(number)) + "," +
                  std::to_string(CLASS_VOICE));
  }
  indicators_changed(m);
}

void remote_hang_up(ModemCore& m) {
  for (CallState state : {CallState::Active, CallState::Alerting, CallState::Dialling, CallState::Incoming,
                          CallState::Waiting, CallState::Held}) {
    VoiceCall* call = find_call(m, state);
    if (!call) continue;
    bool ends_command = m.busy && being_set_up(*call) && m.call_settings.colp;
    remove_call(m, call->id);
    if (ends_command) {
      m.finish(Result::result_code(RESULT_NO_CARRIER));
    } else {
      call_ended(m);
    }
    waiting_rings(m);
    return;
  }
}

bool call_in_progress(const ModemCore& m) {
  return std::any_of(m.calls.begin(), m.calls.end(), [](const VoiceCall& c) {
    return c.state != CallState::Incoming && c.state != CallState::Waiting;
  });
}

void end_all_calls(ModemCore& m) { m.calls.clear(); }

const std::vector<CommandEntry>& call_commands() {
  static const auto* entries = new std::vector<CommandEntry>{
      {"D", dial},
      {"H", hang_up},
      {"A", answer},
      {"+CHUP", hang_up_all},
      {"+CHLD", hold_and_multiparty},
      {"+CLCC", call_list},
      {"+CRC", cellular_result_codes},
      {"+VTS", tones},
      {"+CLVL", loudspeaker_volume},
      {"+CMUT", mute},
  };
  return *entries;
}

}  // namespace hwsim
