// The text form of the network's events.
#include "sim/modem/modem_events.h"

#include <cstdlib>

#include "sim/modem/sms/gsm_alphabet.h"

namespace hwsim {
namespace {

constexpr size_t MOST_ADDRESS = 20;
constexpr int MOST_RSSI = 31, MOST_BER = 7, UNKNOWN_SIGNAL = 99;
constexpr int MOST_MESSAGE_ID = 65535;
constexpr int MOST_OCTET = 255;

// A small decimal number (up to six digits).
bool small_number(const std::string& text, int& value) {
  // Six digits give at most 999999, so atoi cannot overflow an int. A sign or a blank is refused,
  // leading zeros pass, and value is left alone on failure.
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  value = std::atoi(text.c_str());
  return true;
}

// A sender or number: "+" and digits, digits, * and #, or (a sender) up to
// eleven letters and digits, as an alphanumeric address holds.
bool address(const std::string& text, bool letters_allowed) {
  if (text.empty() || text.size() > MOST_ADDRESS) return false;
  std::string digits = text[0] == '+' ? text.substr(1) : text;
  // A lone "+" leaves digits empty and is refused further down, as "+" is no letter or digit.
  if (!digits.empty() && digits.find_first_not_of("0123456789*#") == std::string::npos) return true;
  if (!letters_allowed || text.size() > 11) return false;
  for (char c : text) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

std::string error(const std::string& why) { return "ERROR " + why; }

// The first word of text (up to a blank) and the rest after one blank.
std::string first_word(const std::string& text, std::string& rest) {
  // Only one blank is dropped: "a  b" gives "a" and a rest of " b". The rest must be a different
  // string from text, which is read again after rest is set.
  size_t blank = text.find(' ');
  rest = blank == std::string::npos ? "" : text.substr(blank + 1);
  return text.substr(0, blank);
}

}  // namespace

std::string run_event(GsmModule& module, const std::string& raw) {
  std::string line = raw;
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  if (line.size() > MOST_EVENT_LINE) return error("line too long");
  std::string rest;
  std::string verb = first_word(line, rest);
  if (verb == "sms" || verb == "sms-class0" || verb == "sms-data") {
    std::string text;
    std::string sender = first_word(rest, text);
    if (!address(sender, true)) return error("a sender is + and digits, or up to 11 letters and digits");
    text = unescape(text);
    bool data8 = verb == "sms-data";
    if (data8) {
      std::string octets;
      if (!gsm::from_hex(text, octets) || octets.size() > 140) return error("8-bit data is up to 140 octets in hex");
      text = octets;
    } else if (gsm::utf8_clean(text) != text) {
      return error("the text is not UTF-8");
    }
    module.deliver_sms(sender, text, data8, verb == "sms-class0" ? 0 : -1);
    return "OK";
  }
  if (verb == "report") {
    std::string tail, status_text;
    int reference = 0, status = 0;
    std::string recipient = first_word(rest, tail);
    std::string reference_text = recipient;
    recipient = first_word(tail, status_text);
    if (!small_number(reference_text, reference) || reference > MOST_OCTET || !address(recipient, false) ||
        (!status_text.empty() && (!small_number(status_text, status) || status > MOST_OCTET))) {
      return error("usage: report REF RECIPIENT [STATUS]");
    }
    module.status_report(reference, recipient, status);
    return "OK";
  }
  if (verb == "call") {
    if (!address(rest, false)) return error("usage: call NUMBER");
    module.ring(rest);
    return "OK";
  }
  if (verb == "hangup" && rest.empty()) {
    module.hang_up_remote();
    return "OK";
  }
  if (verb == "network" && (rest == "lost" || rest == "found")) {
    module.set_registration(rest == "lost" ? 0 : 1);
    return "OK";
  }
  if (verb == "registration") {
    int state = 0;
    if (!small_number(rest, state) || state > 5) return error("a registration state is 0 to 5");
    module.set_registration(state);
    return "OK";
  }
  if (verb == "signal") {
    std::string ber_text;
    int rssi = 0, ber = 0;
    std::string rssi_text = first_word(rest, ber_text);
    bool rssi_ok = small_number(rssi_text, rssi) && (rssi <= MOST_RSSI || rssi == UNKNOWN_SIGNAL);
    bool ber_ok = ber_text.empty() || (small_number(ber_text, ber) && (ber <= MOST_BER || ber == UNKNOWN_SIGNAL));
    if (!rssi_ok || !ber_ok) return error("usage: signal RSSI [BER], RSSI 0 to 31 or 99, BER 0 to 7 or 99");
    module.set_signal(rssi, ber);
    return "OK";
  }
  if (verb == "ussd" || verb == "ussd-request") {
    std::string text = unescape(rest);
    if (text.empty() || gsm::utf8_clean(text) != text) return error("usage: " + verb + " TEXT");
    module.network_ussd(text, verb == "ussd-request");
    return "OK";
  }
  if (verb == "time") {
    std::string dst_text;
    std::string clock = first_word(rest, dst_text);
    int64_t utc = 0;
    int zone = 0, dst = 0;
    constexpr int MOST_DST_HOURS = 2;
    if (!parse_clock_time(clock, utc, zone) ||
        (!dst_text.empty() && (!small_number(dst_text, dst) || dst > MOST_DST_HOURS))) {
      return error("usage: time yy/MM/dd,hh:mm:ss+zz [DST], the local time, its zone in quarter hours, DST 0 to 2");
    }
    module.network_time(utc, zone, dst);
    return "OK";
  }
  if (verb == "broadcast") {
    std::string text;
    int id = 0;
    if (!small_number(first_word(rest, text), id) || id > MOST_MESSAGE_ID || text.empty()) {
      return error("usage: broadcast ID TEXT, ID 0 to 65535");
    }
    module.cell_broadcast(id, unescape(text));
    return "OK";
  }
  return error("unknown event '" + verb + "'");
}

}  // namespace hwsim
