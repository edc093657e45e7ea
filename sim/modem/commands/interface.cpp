// The DTE-DCE interface commands of ITU-T V.250, 6.2: flow control
// (+IFC), the fixed line rate (+IPR) and the character framing (+ICF).
// They are taken, kept and read back as a module does; a pty or a socket
// carries no rate, framing or handshake lines, so the line itself goes on
// as the module's pacing (--rate) says.
#include "sim/modem/at/core.h"

namespace hwsim {
namespace {

// +IFC's values: DCE by DTE 0 none, 1 DC1/DC3 taken, 2 circuit 133 (RTS),
// 3 DC1/DC3 passed on; DTE by DCE 0 none, 1 DC1/DC3, 2 circuit 106 (CTS).
constexpr int MOST_IFC_BY_HOST = 3, MOST_IFC_BY_MODULE = 2;
// +ICF's: format 1 to 6 (8N2, 8P1, 8N1, 7N2, 7P1, 7N1), parity 0 to 3
// (odd, even, mark, space).
constexpr int MOST_ICF_FORMAT = 6, MOST_ICF_PARITY = 3;
// The rates the module takes: those it detects from the host's "AT" (0:
// detect), and those it runs at only when set.
constexpr int DETECTED_RATES[] = {0, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
constexpr int FIXED_RATES[] = {230400};

template <size_t N>
std::string rate_list(const int (&rates)[N]) {
  std::string list;
  for (int rate : rates) list += (list.empty() ? "" : ",") + std::to_string(rate);
  return "(" + list + ")";
}

template <size_t N>
bool listed(const int (&rates)[N], int rate) {
  for (int known : rates) {
    if (known == rate) return true;
  }
  return false;
}

bool parse_pair(const std::string& args, int first_most, int second_most, int& first, int& second) {
  std::vector<std::string> parts = split_arguments(args);
  if (parts.size() > 2 || !parse_number(parts[0], first) || first > first_most) return false;
  return parts.size() == 1 || (parse_number(parts[1], second) && second <= second_most);
}

Result flow_control(ModemCore& m, const Command& c) {
  AtSettings& a = m.at;
  switch (c.form) {
    case Form::Read:
      m.info("+IFC: " + std::to_string(a.ifc_by_host) + "," + std::to_string(a.ifc_by_module));
      return Result::ok();
    case Form::Test: m.info("+IFC: (0-3),(0-2)"); return Result::ok();
    case Form::Exec: return Result::error();
    case Form::Set: {
      int by_host = 0, by_module = a.ifc_by_module;
      if (!parse_pair(c.args, MOST_IFC_BY_HOST, MOST_IFC_BY_MODULE, by_host, by_module)) return Result::error();
      a.ifc_by_host = by_host;
      a.ifc_by_module = by_module;
      return Result::ok();
    }
  }
  return Result::error();
}

Result line_rate(ModemCore& m, const Command& c) {
  int rate = 0;
  switch (c.form) {
    case Form::Read: m.info("+IPR: " + std::to_string(m.at.ipr)); return Result::ok();
    case Form::Test: m.info("+IPR: " + rate_list(DETECTED_RATES) + "," + rate_list(FIXED_RATES)); return Result::ok();
    case Form::Exec: return Result::error();
    case Form::Set:
      if (!parse_number(c.args, rate) || !(listed(DETECTED_RATES, rate) || listed(FIXED_RATES, rate))) {
        return Result::error();
      }
      m.at.ipr = rate;
      return Result::ok();
  }
  return Result::error();
}

Result character_framing(ModemCore& m, const Command& c) {
  AtSettings& a = m.at;
  switch (c.form) {
    case Form::Read:
      m.info("+ICF: " + std::to_string(a.icf_format) + "," + std::to_string(a.icf_parity));
      return Result::ok();
    case Form::Test: m.info("+ICF: (1-6),(0-3)"); return Result::ok();
    case Form::Exec: return Result::error();
    case Form::Set: {
      int format = 0, parity = a.icf_parity;
      if (!parse_pair(c.args, MOST_ICF_FORMAT, MOST_ICF_PARITY, format, parity) || format == 0) {
        return Result::error();
      }
      a.icf_format = format;
      a.icf_parity = parity;
      return Result::ok();
    }
  }
  return Result::error();
}

}  // namespace

const std::vector<CommandEntry>& interface_commands() {
  static const auto* entries = new std::vector<CommandEntry>{
      {"+IFC", flow_control},
      {"+IPR", line_rate},
      {"+ICF", character_framing},
  };
  return *entries;
}

}  // namespace hwsim
