// What the network starts while the module runs, beyond calls and
// messages: a USSD (3GPP TS 27.007, 7.15) and a cell broadcast (TS 27.005,
// 3.4.1; TS 23.041).
#include "sim/modem/sms/gsm_alphabet.h"
#include "sim/modem/at/core.h"

namespace hwsim {
namespace {

constexpr int USSD_DCS = 15;  // the 7-bit alphabet, language unspecified
constexpr int CBS_DCS = 15;
constexpr int CBS_GEOGRAPHICAL_SCOPE = 0x4000;  // PLMN wide, normal display
constexpr int CBS_MESSAGE_CODES = 1024;

// Whether value is in a list of numbers and ranges ("0,1,5,320-478").
bool in_id_list(const std::string& list, int value) {
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    std::string item = list.substr(start, end - start);
    size_t dash = item.find('-');
    int low = 0, high = 0;
    bool ok = dash == std::string::npos ? parse_number(item, low) && (high = low, true)
                                        : parse_number(item.substr(0, dash), low) &&
                                              parse_number(item.substr(dash + 1), high);
    if (ok && value >= low && value <= high) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

void network_ussd(ModemCore& m, const std::string& text, bool request) {
  if (m.power != ModemPower::On || !m.registered() || !m.at.cusd) return;
  m.unsolicited(std::string("+CUSD: ") + (request ? "1" : "0") + ",\"" + m.to_host(text) + "\"," +
                std::to_string(USSD_DCS));
}

// +CSCB mode 0 takes the ids listed, mode 1 all but those.
void cell_broadcast(ModemCore& m, int message_id, const std::string& text) {
  if (m.power != ModemPower::On || !m.registered() || m.at.cnmi_bm != 2) return;
  bool listed = in_id_list(m.call_settings.cscb_ids, message_id);
  if (listed != (m.call_settings.cscb_mode == 0)) return;
  int serial = CBS_GEOGRAPHICAL_SCOPE | ((m.broadcast_code++ % CBS_MESSAGE_CODES) << 4);
  if (m.at.text_mode) {
    std::string shown = text;
    std::string septets;
    if (gsm::to_septets(shown, septets) && septets.size() > pdu::CBS_PAGE_SEPTETS) {
      shown = gsm::from_septets(septets.substr(0, pdu::CBS_PAGE_SEPTETS));
    }
    m.unsolicited_lines({"+CBM: " + std::to_string(serial) + "," + std::to_string(message_id) + "," +
                      std::to_string(CBS_DCS) + ",1,1",
                  m.to_host(shown)});
  } else {
    m.unsolicited_lines({"+CBM: " + std::to_string(pdu::CBS_PAGE_OCTETS),
                  gsm::to_hex(pdu::encode_cell_broadcast(serial, message_id, text))});
  }
}

}  // namespace hwsim
