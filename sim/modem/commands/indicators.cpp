// Indicators (3GPP TS 27.007, 8.9 and 8.10): +CIND lists and reads them,
// +CMER asks for +CIEV reports when one changes. The module keeps the
// battery, signal, service, call, roaming and full-store indicators, and
// the set-up state of a call (callsetup, as hands-free profiles name it):
// "call" is 1 only while a call is up (active or held); a call being
// dialled, alerting the other side or ringing here is in "callsetup".
#include <algorithm>

#include "sim/modem/at/core.h"

namespace hwsim {
namespace {

enum Indicator { IND_BATTERY = 1, IND_SIGNAL, IND_SERVICE, IND_CALL, IND_ROAM, IND_SMSFULL, IND_CALLSETUP };
// callsetup's values.
enum CallSetup { SETUP_NONE = 0, SETUP_INCOMING = 1, SETUP_OUTGOING = 2, SETUP_ALERTING = 3 };
constexpr int BATTERY_LEVEL = 4;  // of 0 to 5: the 87 % of +CBC
constexpr int RSSI_UNKNOWN = 99;
constexpr int RSSI_PER_BAR = 6;
constexpr int MOST_BARS = 5;
constexpr int REGISTERED_ROAMING = 5;
constexpr int CMER_FORWARD = 3;   // <mode> 3: reports go to the host as they come

int signal_bars(int rssi) {
  if (rssi == RSSI_UNKNOWN) return 0;
  return std::min(MOST_BARS, rssi / RSSI_PER_BAR);
}

bool call_up(const ModemCore& m) {
  return std::any_of(m.calls.begin(), m.calls.end(), [](const VoiceCall& c) {
    return c.state == CallState::Active || c.state == CallState::Held;
  });
}

int call_setup(const ModemCore& m) {
  int setup = SETUP_NONE;
  for (const VoiceCall& c : m.calls) {
    if (c.state == CallState::Incoming || c.state == CallState::Waiting) return SETUP_INCOMING;
    if (c.state == CallState::Dialling) setup = SETUP_OUTGOING;
    if (c.state == CallState::Alerting) setup = SETUP_ALERTING;
  }
  return setup;
}

std::vector<int> values(const ModemCore& m) {
  int rssi = m.functionality == 1 ? m.settings.signal_rssi : RSSI_UNKNOWN;
  return {BATTERY_LEVEL,
          signal_bars(rssi),
          m.registered() ? 1 : 0,
          call_up(m) ? 1 : 0,
          m.registration == REGISTERED_ROAMING ? 1 : 0,
          m.sim.messages().size() >= static_cast<size_t>(SMS_CAPACITY) ? 1 : 0,
          call_setup(m)};
}

Result indicators(ModemCore& m, const Command& c) {
  if (c.form == Form::Test) {
    m.info("+CIND: (\"battchg\",(0-5)),(\"signal\",(0-5)),(\"service\",(0,1)),(\"call\",(0,1)),"
           "(\"roam\",(0,1)),(\"smsfull\",(0,1)),(\"callsetup\",(0-3))");
    return Result::ok();
  }
  if (c.form != Form::Read) return Result::error();
  std::string line;
  for (int v : values(m)) line += (line.empty() ? "" : ",") + std::to_string(v);
  m.info("+CIND: " + line);
  return Result::ok();
}

// +CMER=[<mode>[,<keyp>[,<disp>[,<ind>[,<bfr>]]]]]: mode 0 or 3, ind 0 or 1.
Result event_reporting(ModemCore& m, const Command& c) {
  if (c.form == Form::Read) {
    m.info("+CMER: " + std::to_string(m.at.cmer_mode) + ",0,0," + std::to_string(m.at.cmer_ind) + ",0");
    return Result::ok();
  }
  if (c.form == Form::Test) {
    m.info("+CMER: (0,3),(0),(0),(0,1),(0)");
    return Result::ok();
  }
  if (c.form != Form::Set) return Result::error();
  std::vector<std::string> args = split_arguments(c.args);
  int mode = m.at.cmer_mode, ind = m.at.cmer_ind, other = 0;
  if (args.size() > 5 || (!args[0].empty() && (!parse_number(args[0], mode) || (mode != 0 && mode != CMER_FORWARD))) ||
      (args.size() >= 4 && !args[3].empty() && (!parse_number(args[3], ind) || ind > 1))) {
    return Result::error();
  }
  for (size_t i : {size_t{1}, size_t{2}, size_t{4}}) {
    if (i < args.size() && !args[i].empty() && (!parse_number(args[i], other) || other != 0)) {
      return Result::cme(CME_NOT_SUPPORTED);
    }
  }
  m.at.cmer_mode = mode;
  m.at.cmer_ind = ind;
  m.indicators_seen = values(m);
  return Result::ok();
}

}  // namespace

void indicators_changed(ModemCore& m) {
  std::vector<int> now = values(m);
  if (m.power == ModemPower::On && m.at.cmer_mode == CMER_FORWARD && m.at.cmer_ind == 1 &&
      m.indicators_seen.size() == now.size()) {
    for (size_t i = 0; i < now.size(); ++i) {
      if (now[i] != m.indicators_seen[i]) m.unsolicited("+CIEV: " + std::to_string(i + 1) + "," + std::to_string(now[i]));
    }
  }
  m.indicators_seen = now;
}

const std::vector<CommandEntry>& indicator_commands() {
  static const auto* entries = new std::vector<CommandEntry>{
      {"+CIND", indicators},
      {"+CMER", event_reporting},
  };
  return *entries;
}

}  // namespace hwsim
