// Network commands: signal (+CSQ), registration (+CREG, +CGREG), the
// operator (+COPS) and USSD (+CUSD), as 3GPP TS 27.007, 7 and 10, gives
// them.
#include "sim/modem/at/core.h"

namespace hwsim {
namespace {

// The network the module registers on: the test network 001-01.
constexpr char OPERATOR_LONG[] = "HWSIM NET";
constexpr char OPERATOR_SHORT[] = "HWSIM";
constexpr char OPERATOR_NUMERIC[] = "00101";
constexpr char BALANCE[] = "Your balance is 12.34 HWC";
constexpr uint32_t USSD_MS = 1500;  // the network's answer to a USSD request
constexpr int USSD_DCS = 15;        // the 7-bit alphabet, language unspecified
constexpr int USSD_NOT_SUPPORTED = 4;

const char* operator_name(int format) {
  const char* const NAMES[] = {OPERATOR_LONG, OPERATOR_SHORT, OPERATOR_NUMERIC};
  return NAMES[format];
}

Result signal(ModemCore& m, const Command& c) {
  if (c.form == Form::Exec) {
    int rssi = m.functionality == 1 ? m.settings.signal_rssi : 99;
    m.info("+CSQ: " + std::to_string(rssi) + "," + std::to_string(m.settings.signal_ber));
  } else if (c.form == Form::Test) {
    m.info("+CSQ: (0-31,99),(0-7,99)");
  } else {
    return Result::error();
  }
  return Result::ok();
}

// +CREG and +CGREG share their forms: the report mode, and the state with
// the location when the mode is 2.
Result registration(ModemCore& m, const Command& c, int& mode, const char* name, int state) {
  int value = 0;
  switch (c.form) {
    case Form::Read: {
      std::string text = std::string(name) + ": " + std::to_string(mode) + "," + std::to_string(state);
      if (mode == 2 && (state == 1 || state == 5)) text += CELL_LOCATION;
      m.info(text);
      return Result::ok();
    }
    case Form::Test:
      m.info(std::string(name) + ": (0-2)");
      return Result::ok();
    case Form::Exec:
      mode = 0;
      return Result::ok();
    case Form::Set:
      if (!parse_number(c.args, value) || value > 2) return Result::error();
      mode = value;
      return Result::ok();
  }
  return Result::error();
}

Result circuit_registration(ModemCore& m, const Command& c) {
  return registration(m, c, m.at.creg_mode, "+CREG", m.registration);
}

Result packet_registration(ModemCore& m, const Command& c) {
  return registration(m, c, m.at.cgreg_mode, "+CGREG", packet_registration_state(m));
}

// +COPS: automatic selection (0), manual (1, the one network there is),
// deregistration (2), the format of the read (3).
Result operator_selection(ModemCore& m, const Command& c) {
  if (c.form == Form::Read) {
    if (m.registered()) {
      m.info("+COPS: 0," + std::to_string(m.at.cops_format) + ",\"" + operator_name(m.at.cops_format) + "\"");
    } else {
      m.info("+COPS: 0");
    }
    return Result::ok();
  }
  if (c.form == Form::Test) {
    m.info(std::string("+COPS: (2,\"") + OPERATOR_LONG + "\",\"" + OPERATOR_SHORT + "\",\"" +
           OPERATOR_NUMERIC + "\"),,(0-4),(0-2)");
    return Result::ok();
  }
  std::vector<std::string> args = split_arguments(c.args);
  int mode = 0, format = 0;
  if (c.form != Form::Set || args.size() > 4 || !parse_number(args[0], mode) || mode > 4) {
    return Result::error();
  }
  if (args.size() >= 2 && !args[1].empty() && (!parse_number(args[1], format) || format > 2)) {
    return Result::error();
  }
  if (args.size() >= 2 && !args[1].empty()) m.at.cops_format = format;
  if (mode == 3) return Result::ok();
  if (mode == 1 || mode == 4) {
    std::string wanted;
    if (args.size() < 3 || !unquote(args[2], wanted)) return Result::error();
    if (wanted != operator_name(format)) {
      if (mode == 1) return Result::cme(CME_NO_NETWORK);
    }
  }
  if (mode == 2) {
    ++m.registration_generation;
    m.change_registration(0, false);
  } else if (!m.registered() && m.functionality == 1 && m.settings.sim_present &&
             m.sim.lock() == SimLock::Ready) {
    m.sim_unlocked();
  }
  return Result::ok();
}

// +CUSD: a request goes to the network, whose answer comes as +CUSD a
// moment later; the balance query is the one it knows.
Result ussd(ModemCore& m, const Command& c) {
  if (c.form == Form::Read) {
    m.info(std::string("+CUSD: ") + (m.at.cusd ? "1" : "0"));
    return Result::ok();
  }
  if (c.form == Form::Test) {
    m.info("+CUSD: (0-2)");
    return Result::ok();
  }
  if (c.form == Form::Exec) return Result::ok();
  std::vector<std::string> args = split_arguments(c.args);
  int n = 0, dcs = USSD_DCS;
  if (args.size() > 3 || !parse_number(args[0], n) || n > 2 ||
      (args.size() == 3 && !parse_number(args[2], dcs))) {
    return Result::error();
  }
  if (n != 2) m.at.cusd = n == 1;
  if (args.size() < 2) return Result::ok();
  std::string request, text;
  if (!unquote(args[1], request) || !m.from_host(request, text)) return Result::error();
  if (!m.registered()) return Result::cme(CME_NO_NETWORK);
  bool known = text.size() > 1 && text.front() == '*' && text.back() == '#';
  m.sched.after_ms(USSD_MS, [&m, known] {
    if (known) {
      m.unsolicited("+CUSD: 0,\"" + m.to_host(BALANCE) + "\"," + std::to_string(USSD_DCS));
    } else {
      m.unsolicited("+CUSD: " + std::to_string(USSD_NOT_SUPPORTED));
    }
  });
  return Result::ok();
}

}  // namespace

const std::vector<CommandEntry>& network_commands() {
  static const auto* entries = new std::vector<CommandEntry>{
      {"+CSQ", signal},
      {"+CREG", circuit_registration},
      {"+CGREG", packet_registration},
      {"+COPS", operator_selection},
      {"+CUSD", ussd},
  };
  return *entries;
}

}  // namespace hwsim
