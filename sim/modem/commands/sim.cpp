// The SIM's files and codes (3GPP TS 27.007, 7 and 8): restricted SIM
// access (+CRSM), generic SIM access (+CSIM: VERIFY and UNBLOCK PIN), the
// ICCID (+CCID), the own number (+CNUM), the tries left (+CPINR), facility
// locks (+CLCK) and passwords (+CPWD). The SIM's own
// lock is "SC"; the call barring facilities go to the network, which has
// none of them.
#include "sim/modem/sms/gsm_alphabet.h"
#include "sim/modem/at/core.h"
#include "sim/modem/sim_card/sim_apdu.h"
#include "sim/modem/sim_card/sim_files.h"

namespace hwsim {
namespace {

// Answers the commands that look into the SIM or change its PIN. +CRSM, +CSIM, +CCID and +CPINR
// ask only that a SIM is present, so they answer while it is locked; +CNUM, and +CLCK and +CPWD
// for "SC", need m.sim_usable to agree. +CRSM reads from a value that contents() gathers, while
// +CSIM, +CLCK and +CPWD work on m.sim itself, whose tries and lock state they share. Requests
// about call barring leave for barring_request before the SIM is asked about.
constexpr int PIN2_TRIES = 3, PUK2_TRIES = 10;
constexpr char BARRING_FACILITIES[][3] = {"AO", "OI", "OX", "AI", "IR", "AB", "AG", "AC"};
constexpr int MOST_PARAMETER = 255;

// The compare is exact, so the name must already be upper case, as facility_name leaves it.
bool is_barring(const std::string& facility) {
  for (const char* f : BARRING_FACILITIES) {
    if (facility == f) return true;
  }
  return false;
}

// A facility's name, upper case (quotes keep the host's case).
bool facility_name(const std::string& argument, std::string& name) {
  // The quotes have to come off first, since upper_outside_quotes leaves what is within them
  // alone. So "sc" ends as SC.
  if (!unquote(argument, name)) return false;
  name = upper_outside_quotes(name);
  return true;
}

// Gathered anew for each +CRSM, so its answer shows the tries, the PIN setting and the phone book
// as they are at that moment.
SimContents contents(const ModemCore& m) {
  SimContents s;
  s.iccid = m.settings.iccid;
  s.imsi = m.sim.imsi;
  s.own_number = m.settings.own_number;
  s.provider = m.settings.provider;
  s.service_centre = m.service_centre;
  s.phonebook = m.sim.phonebook();
  s.pin_enabled = m.sim.pin_enabled();
  s.pin_tries = m.sim.pin_tries_left();
  s.puk_tries = m.sim.puk_tries_left();
  return s;
}

// AT+CRSM=<command>[,<fileid>[,<P1>,<P2>,<P3>[,<data>[,<pathid>]]]]
Result restricted_access(ModemCore& m, const Command& c) {
  if (c.form == Form::Test) return Result::ok();
  if (c.form != Form::Set) return Result::error();
  if (!m.settings.sim_present) return Result::cme(CME_SIM_NOT_INSERTED);
  std::vector<std::string> args = split_arguments(c.args);
  int instruction = 0, file = 0;
  int p[3] = {0, 0, 0};
  if (args.size() > 7 || !parse_number(args[0], instruction)) return Result::error();
  // STATUS and GET RESPONSE may leave out P1 to P3; other instructions need all five arguments up
  // to <P3>. STATUS may leave out the file too, but one that is given must still be a number.
  bool needs_parameters = instruction != SIM_STATUS && instruction != SIM_GET_RESPONSE;
  if (instruction != SIM_STATUS && (args.size() < 2 || !parse_number(args[1], file))) return Result::error();
  if (args.size() >= 2 && !args[1].empty() && !parse_number(args[1], file)) return Result::error();
  if (needs_parameters && args.size() < 5) return Result::error();
  // Parameters left out stay 0: with three arguments only p[0] is read. Each one given has to fit
  // an octet.
  for (size_t i = 0; i < 3 && i + 2 < args.size(); ++i) {
    if (!parse_number(args[i + 2], p[i]) || p[i] > MOST_PARAMETER) return Result::error();
  }
  // The lock goes in as a flag and does not end the command here. Whatever sim_access decides
  // comes back as the two status words, and the command itself ends in OK.
  SimAnswer a = sim_access(contents(m), instruction, file, p[0], p[1], p[2], m.sim.lock() == SimLock::Ready);
  std::string text = "+CRSM: " + std::to_string(a.sw1) + "," + std::to_string(a.sw2);
  if (!a.data.empty()) text += ",\"" + gsm::to_hex(a.data) + "\"";
  m.info(text);
  return Result::ok();
}

// AT+CSIM=<length>,<command>: the command's octets in hex, <length> the
// count of its hex digits; +CSIM: <length>,<response> the same way. It
// reaches the SIM while its PIN is still to be given, as hosts use it to
// read the tries left.
Result generic_access(ModemCore& m, const Command& c) {
  if (c.form == Form::Test) return Result::ok();
  if (c.form != Form::Set) return Result::error();
  std::vector<std::string> args = split_arguments(c.args);
  int length = 0;
  std::string hex, octets;
  if (args.size() != 2 || !parse_number(args[0], length)) return Result::error();
  // The hex is taken without quotes as well.
  if (!unquote(args[1], hex)) hex = args[1];
  if (!m.settings.sim_present) return Result::cme(CME_SIM_NOT_INSERTED);
  // The length counts digits, not octets: five octets are ten digits, so AT+CSIM=10 fits them and
  // AT+CSIM=5 is refused.
  if (static_cast<size_t>(length) != hex.size() || !gsm::from_hex(hex, octets) || octets.empty()) {
    return Result::cme(CME_INCORRECT_PARAMETERS);
  }
  ApduAnswer a = sim_apdu(m.sim, octets);
  std::string response = gsm::to_hex(a.response);
  // Here too the size is taken after the conversion to hex, so a response of two octets is
  // announced as 4.
  m.info("+CSIM: " + std::to_string(response.size()) + ",\"" + response + "\"");
  // The response is handed over before sim_opened runs, so the host's answer does not wait behind
  // what opening the SIM sets off.
  if (a.opened) m.sim_opened();
  return Result::ok();
}

Result card_identity(ModemCore& m, const Command& c) {
  if (c.form == Form::Test) return Result::ok();
  if (c.form != Form::Exec) return Result::error();
  if (!m.settings.sim_present) return Result::cme(CME_SIM_NOT_INSERTED);
  m.info("+CCID: " + m.settings.iccid);
  return Result::ok();
}

Result own_number(ModemCore& m, const Command& c) {
  if (c.form == Form::Test) return Result::ok();
  if (c.form != Form::Exec) return Result::error();
  Result refusal;
  if (!m.sim_usable(refusal, false)) return refusal;
  const std::string& number = m.settings.own_number;
  // Without an own number there is no +CNUM line, just OK. The type is 145 after a leading + and
  // 129 otherwise.
  if (!number.empty()) {
    m.info("+CNUM: \"\",\"" + number + "\"," + (number[0] == '+' ? "145" : "129"));
  }
  return Result::ok();
}

// +CPINR[=<sel_code>]: the codes whose names match (a trailing * matches
// any end).
Result tries_left(ModemCore& m, const Command& c) {
  if (c.form == Form::Test) return Result::ok();
  if (c.form != Form::Exec && c.form != Form::Set) return Result::error();
  if (!m.settings.sim_present) return Result::cme(CME_SIM_NOT_INSERTED);
  // The bare command keeps this pattern, which matches all four codes.
  std::string pattern = "*";
  if (c.form == Form::Set) {
    if (!unquote(c.args, pattern)) pattern = c.args;
    pattern = upper_outside_quotes(pattern);
  }
  struct Code {
    const char* name;
    int left, initial;
  };
  // Built on each call because the PIN and PUK counts change. Those of PIN2 and PUK2 are
  // constants, so they show as 3 of 3 and 10 of 10.
  const Code CODES[] = {{"SIM PIN", m.sim.pin_tries_left(), SimCard::PIN_TRIES},
                        {"SIM PUK", m.sim.puk_tries_left(), SimCard::PUK_TRIES},
                        {"SIM PIN2", PIN2_TRIES, PIN2_TRIES},
                        {"SIM PUK2", PUK2_TRIES, PUK2_TRIES}};
  std::vector<std::string> lines;
  for (const Code& code : CODES) {
    std::string name = code.name;
    // Without the star the names must be equal: SIM PIN gives one line, SIM PIN* also gives SIM
    // PIN2. A pattern longer than the name is no match, as compare cuts its range to the name's
    // end and the lengths then differ. An empty pattern matches nothing and ends in the error
    // below.
    bool match = !pattern.empty() && pattern.back() == '*'
                     ? name.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0
                     : name == pattern;
    if (match) {
      lines.push_back("+CPINR: " + name + "," + std::to_string(code.left) + "," + std::to_string(code.initial));
    }
  }
  if (lines.empty()) return Result::cme(CME_INCORRECT_PARAMETERS);
  m.info_lines(lines);
  return Result::ok();
}

// A request about call barring: the network knows no such service.
Result barring_request(ModemCore& m) {
  // Both ways out are errors; the missing network is reported first.
  if (!m.registered()) return Result::cme(CME_NO_NETWORK);
  return Result::cme(CME_NOT_ALLOWED);
}

Result facility_lock(ModemCore& m, const Command& c) {
  if (c.form == Form::Test) {
    std::string list = "\"SC\"";
    for (const char* f : BARRING_FACILITIES) list += std::string(",\"") + f + "\"";
    m.info("+CLCK: (" + list + ")");
    return Result::ok();
  }
  if (c.form != Form::Set) return Result::error();
  std::vector<std::string> args = split_arguments(c.args);
  std::string facility, password;
  int mode = 0, service_class = 0;
  if (args.size() < 2 || args.size() > 4 || !facility_name(args[0], facility) ||
      !parse_number(args[1], mode) || mode > 2 ||
      (args.size() >= 3 && !args[2].empty() && !unquote(args[2], password)) ||
      (args.size() == 4 && !parse_number(args[3], service_class))) {
    return Result::error();
  }
  if (is_barring(facility)) return barring_request(m);
  if (facility != "SC") return Result::cme(CME_NOT_SUPPORTED);
  Result refusal;
  if (!m.sim_usable(refusal, false)) return refusal;
  // Asking for the state needs no password and returns before set_pin_enabled. Only modes 0 and 1
  // get further.
  if (mode == 2) {
    m.info(std::string("+CLCK: ") + (m.sim.pin_enabled() ? "1" : "0"));
    return Result::ok();
  }
  // The lock is read after the attempt, so a failure that leaves the SIM waiting for its PUK is
  // reported as that, and any other as a wrong password.
  if (!m.sim.set_pin_enabled(mode == 1, password)) {
    return m.sim.lock() == SimLock::Puk ? Result::cme(CME_SIM_PUK_REQUIRED) : Result::cme(CME_INCORRECT_PASSWORD);
  }
  return Result::ok();
}

Result change_password(ModemCore& m, const Command& c) {
  if (c.form == Form::Test) {
    std::string list = "(\"SC\",8)";
    for (const char* f : BARRING_FACILITIES) list += std::string(",(\"") + f + "\",4)";
    m.info("+CPWD: " + list);
    return Result::ok();
  }
  if (c.form != Form::Set) return Result::error();
  std::vector<std::string> args = split_arguments(c.args);
  std::string facility, old_password, new_password;
  if (args.size() != 3 || !facility_name(args[0], facility) || !unquote(args[1], old_password) ||
      !unquote(args[2], new_password)) {
    return Result::error();
  }
  if (is_barring(facility)) return barring_request(m);
  if (facility != "SC") return Result::cme(CME_NOT_SUPPORTED);
  Result refusal;
  if (!m.sim_usable(refusal, false)) return refusal;
  if (!m.sim.pin_enabled()) return Result::cme(CME_NOT_ALLOWED);  // no PIN check to change
  // The new PIN is checked before change_pin is called, so a malformed one is refused without the
  // old one being tried.
  if (!SimCard::valid_pin(new_password)) return Result::cme(CME_INCORRECT_PARAMETERS);
  // As in facility_lock, the lock state after the failure chooses the error.
  if (!m.sim.change_pin(old_password, new_password)) {
    return m.sim.lock() == SimLock::Puk ? Result::cme(CME_SIM_PUK_REQUIRED) : Result::cme(CME_INCORRECT_PASSWORD);
  }
  return Result::ok();
}

}  // namespace

const std::vector<CommandEntry>& sim_commands() {
  // Built on the first call and never deleted, so the reference returned stays valid until the
  // program ends, even while static objects are destroyed.
  static const auto* entries = new std::vector<CommandEntry>{
      {"+CRSM", restricted_access},
      {"+CSIM", generic_access},
      {"+CCID", card_identity},
      {"+CNUM", own_number},
      {"+CPINR", tries_left},
      {"+CLCK", facility_lock},
      {"+CPWD", change_password},
  };
  return *entries;
}

}  // namespace hwsim
