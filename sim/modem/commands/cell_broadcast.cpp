// The cell broadcast channels a host listens to (+CSCB, 3GPP TS 27.005,
// 3.3.4): the message identifiers and data coding schemes, as lists of
// numbers and ranges. The broadcasts themselves come from the network
// (at/network_events.cpp).
#include <string>
#include <vector>

#include "sim/modem/at/core.h"

namespace hwsim {
namespace {

// A list of numbers and ranges, as <mids> and <dcss> are written:
// "0,1,5,320-478,922"; each at most most.
bool id_list(const std::string& text, int most) {
  if (text.empty()) return true;
  std::string item;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != ',') {
      item += text[i];
      continue;
    }
    size_t dash = item.find('-');
    int low = 0, high = 0;
    if (dash == std::string::npos) {
      if (!parse_number(item, low) || low > most) return false;
    } else if (!parse_number(item.substr(0, dash), low) || !parse_number(item.substr(dash + 1), high) ||
               high > most || low > high) {
      return false;
    }
    item.clear();
  }
  return true;
}

constexpr int MOST_MESSAGE_ID = 65535;
constexpr int MOST_CODING = 255;

Result broadcast_channels(ModemCore& m, const Command& c) {
  CallSettings& s = m.call_settings;
  switch (c.form) {
    case Form::Read:
      m.info("+CSCB: " + std::to_string(s.cscb_mode) + ",\"" + s.cscb_ids + "\",\"" + s.cscb_codings + "\"");
      return Result::ok();
    case Form::Test: m.info("+CSCB: (0,1)"); return Result::ok();
    case Form::Exec: return Result::error();
    case Form::Set: break;
  }
  std::vector<std::string> args = split_arguments(c.args);
  int mode = 0;
  std::string ids, codings;
  if (args.size() > 3 || !parse_number(args[0], mode) || mode > 1 ||
      (args.size() >= 2 && !args[1].empty() && !unquote(args[1], ids)) ||
      (args.size() == 3 && !args[2].empty() && !unquote(args[2], codings)) || !id_list(ids, MOST_MESSAGE_ID) ||
      !id_list(codings, MOST_CODING)) {
    return Result::error();
  }
  s.cscb_mode = mode;
  if (args.size() >= 2) s.cscb_ids = ids;
  if (args.size() == 3) s.cscb_codings = codings;
  return Result::ok();
}

}  // namespace

const std::vector<CommandEntry>& cell_broadcast_commands() {
  static const auto* entries = new std::vector<CommandEntry>{
      {"+CSCB", broadcast_channels},
  };
  return *entries;
}

}  // namespace hwsim
