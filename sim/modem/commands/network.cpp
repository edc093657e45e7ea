// Network commands: signal (+CSQ, +CESQ), registration (+CREG, +CGREG),
// the operator (+COPS), the radio technologies (+WS46) and USSD (+CUSD), as
// 3GPP TS 27.007, 7 and 10, gives them. Operator names are texts: they go
// in the host's character set (+CSCS), the numeric form as digits.
#include <algorithm>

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
constexpr int RSSI_UNKNOWN = 99;
// +CESQ: a GSM cell's received level (RXLEV, TS 45.008 8.1.4: 0 below
// -110 dBm, then a step a dB up to 63) and no UTRA or E-UTRA measures.
constexpr int RXLEV_AT_MINUS_111_DBM = 0;  // rxlev = dBm + 111
constexpr int MOST_RXLEV = 63;
constexpr int NOT_MEASURED = 255;
// +CSQ's rssi n is -113 + 2n dBm.
int rssi_dbm(int rssi) { return -113 + 2 * rssi; }
// +WS46: what the module's radio does (27.007, 5.9): GERAN only.
constexpr int WS46_GERAN_ONLY = 12;
constexpr int OPERATOR_NUMERIC_FORMAT = 2;

const char* operator_name(int format) {
  const char* const NAMES[] = {OPERATOR_LONG, OPERATOR_SHORT, OPERATOR_NUMERIC};
  return NAMES[format];
}

// The name as the host reads it: alphanumeric forms in its character set.
std::string operator_for_host(const ModemCore& m, int format) {
  return format == OPERATOR_NUMERIC_FORMAT ? operator_name(format) : m.to_host(operator_name(format));
}

int current_rssi(const ModemCore& m) { return m.functionality == 1 ? m.settings.signal_rssi : RSSI_UNKNOWN; }

// +CESQ: <rxlev>,<ber>,<rscp>,<ecno>,<rsrq>,<rsrp>.
Result extended_signal(ModemCore& m, const Command& c) {
  if (c.form == Form::Test) {
    m.info("+CESQ: (0-63,99),(0-7,99),(255),(255),(255),(255)");
    return Result::ok();
  }
  if (c.form != Form::Exec) return Result::error();
  int rssi = current_rssi(m);
  int rxlev = RSSI_UNKNOWN, ber = RSSI_UNKNOWN;
  if (rssi != RSSI_UNKNOWN) {
    rxlev = std::min(MOST_RXLEV, std::max(0, rssi_dbm(rssi) + 111 + RXLEV_AT_MINUS_111_DBM));
    ber = m.settings.signal_ber;
  }
  std::string unmeasured = std::to_string(NOT_MEASURED);
  m.info("+CESQ: " + std::to_string(rxlev) + "," + std::to_string(ber) + "," + unmeasured + "," + unmeasured +
         "," + unmeasured + "," + unmeasured);
  return Result::ok();
}

// +WS46: the module has GERAN alone; another technology 27.007 lists is
// refused as not supported.
Result wireless_network(ModemCore& m, const Command& c) {
  constexpr int MOST_WS46 = 41;  // the highest 27.007 gives
  int value = 0;
  switch (c.form) {
    case Form::Test: m.info("+WS46: (" + std::to_string(WS46_GERAN_ONLY) + ")"); return Result::ok();
    case Form::Read: m.info("+WS46: " + std::to_string(WS46_GERAN_ONLY)); return Result::ok();
    case Form::Exec: return Result::error();
    case Form::Set:
      if (!parse_number(c.args, value) || value > MOST_WS46) return Result::error();
      return value == WS46_GERAN_ONLY ? Result::ok() : Result::cme(CME_NOT_SUPPORTED);
  }
  return Result::error();
}

Result signal(ModemCore& m, const Command& c) {
  if (c.form == Form::Exec) {
    int rssi = current_rssi(m);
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
// deregistration (2), the format of the read (3); with the access
// technology of the network's cell (GSM).
Result operator_selection(ModemCore& m, const Command& c) {
  const std::string technology = "," + std::to_string(ACCESS_TECHNOLOGY_GSM);
  if (c.form == Form::Read) {
    if (m.registered()) {
      m.info("+COPS: 0," + std::to_string(m.at.cops_format) + ",\"" + operator_for_host(m, m.at.cops_format) + "\"" +
             technology);
    } else {
      m.info("+COPS: 0");
    }
    return Result::ok();
  }
  if (c.form == Form::Test) {
    m.info("+COPS: (2,\"" + operator_for_host(m, 0) + "\",\"" + operator_for_host(m, 1) + "\",\"" +
           operator_for_host(m, OPERATOR_NUMERIC_FORMAT) + "\"" + technology + "),,(0-4),(0-2)");
    return Result::ok();
  }
  std::vector<std::string> args = split_arguments(c.args);
  int mode = 0, format = 0, access = ACCESS_TECHNOLOGY_GSM;
  constexpr int MOST_ACCESS_TECHNOLOGY = 9;
  if (c.form != Form::Set || args.size() > 4 || !parse_number(args[0], mode) || mode > 4) {
    return Result::error();
  }
  if (args.size() >= 2 && !args[1].empty() && (!parse_number(args[1], format) || format > 2)) {
    return Result::error();
  }
  if (args.size() == 4 && !args[3].empty() &&
      (!parse_number(args[3], access) || access > MOST_ACCESS_TECHNOLOGY)) {
    return Result::error();
  }
  if (args.size() >= 2 && !args[1].empty()) m.at.cops_format = format;
  if (mode == 3) return Result::ok();
  if (mode == 1 || mode == 4) {
    std::string quoted, wanted;
    if (args.size() < 3 || !unquote(args[2], quoted)) return Result::error();
    if (format == OPERATOR_NUMERIC_FORMAT) {
      wanted = quoted;
    } else if (!m.from_host(quoted, wanted)) {
      return Result::cme(CME_INVALID_CHARACTERS);
    }
    bool found = wanted == operator_name(format) && access == ACCESS_TECHNOLOGY_GSM;
    if (!found && mode == 1) return Result::cme(CME_NO_NETWORK);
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
      {"+CESQ", extended_signal},
      {"+WS46", wireless_network},
      {"+CREG", circuit_registration},
      {"+CGREG", packet_registration},
      {"+COPS", operator_selection},
      {"+CUSD", ussd},
  };
  return *entries;
}

}  // namespace hwsim
