// Settings of the virtual GSM module from the HWSIM_MODEM* environment, and
// the files it names (a script of replies, the SIM's messages).
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "sim/modem/gsm_module.h"

namespace hwsim {
namespace {

// Turns text from outside into the module's settings and stops the process at the first value it
// cannot accept. modem_settings_from_env() fetches the variables one after the other, checks them
// and fills one ModemSettings; for the two variables that name a file it reads the file and hands
// the text to a parser. The parsers can be used on their own, so they report a bad line by
// returning false with a reason. Other refusals end in fail(), which does not return, so code
// after a check may count on the value having passed it.
[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "hwsim: %s\n", message.c_str());
  std::exit(1);
}

// An unset variable and one set to nothing look the same to the caller. Where an empty value has a
// meaning of its own, getenv is asked directly instead.
std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The whole text must be a number: strtoul stops at the first character it cannot use, so "1500"
// leaves end at the closing zero, while "1500ms" leaves it at the m and is refused.
uint32_t milliseconds(const char* name, uint32_t fallback) {
  std::string text = variable(name);
  if (text.empty()) return fallback;
  char* end = nullptr;
  // strtoul reports overflow through errno but never clears it, so a value left by an earlier call
  // would refuse a good number.
  errno = 0;
  unsigned long value = std::strtoul(text.c_str(), &end, 10);
  // strtoul takes a minus sign and wraps the number around, hence the look at the first character.
  // The limit of one hour also makes the cast to 32 bits lossless.
  if (*end != '\0' || errno != 0 || value > 3600000ul || text[0] == '-') {
    fail(std::string(name) + " must be a count of milliseconds (0 to 3600000), not '" + text + "'");
  }
  return static_cast<uint32_t>(value);
}

// 16 * 2^20 = 16777216 bytes. The size is tested after a chunk has been appended, so the text can
// pass this by at most one chunk before the read is given up.
constexpr size_t MOST_FILE = 16u << 20;
constexpr size_t CHUNK = 64 * 1024;

std::string read_file(const char* variable_name, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    fail(std::string("cannot read the file that ") + variable_name + " names, " + path + ": " +
         std::strerror(errno));
  }
  // A setting's file is small; a device that never ends (/dev/zero) or a
  // file of gigabytes is no script.
  std::string text;
  char chunk[CHUNK];
  // The last read comes up short and sets the stream's fail state although it has delivered bytes,
  // so gcount() is asked too. A file of 70000 bytes comes as 65536 and 4464; the third read gives
  // 0 and ends the loop.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    text.append(chunk, static_cast<size_t>(in.gcount()));
    if (text.size() > MOST_FILE) {
      fail(std::string(variable_name) + " names " + path + ", which is longer than " +
           std::to_string(MOST_FILE >> 20) + " MiB");
    }
  }
  return text;
}

// The lines of a file without their line ends; CR LF files too.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  std::string line;
  // getline also delivers a last line that has no line end, and adds no empty line after a final
  // one.
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool skipped(const std::string& line) { return line.empty() || line[0] == '#'; }

bool all_digits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// The Luhn check digit of digits (ISO/IEC 7812), as an IMEI's last digit
// is of the fourteen before it (3GPP TS 23.003, 6.2.1).
char luhn_check_digit(const std::string& digits) {
  // For "18" the 8 is doubled to 16 and counts as 7, the 1 counts as it is, the sum is 8 and the
  // check digit 2. The characters must already be known to be digits.
  int sum = 0;
  bool doubled = true;  // the digit left of the check digit is doubled
  for (size_t i = digits.size(); i-- > 0; doubled = !doubled) {
    int d = digits[i] - '0';
    if (doubled) d = d * 2 > 9 ? d * 2 - 9 : d * 2;
    sum += d;
  }
  // The outer remainder is for sums such as 70, where 10 - 0 would give 10 and so a character
  // beyond '9'.
  return static_cast<char>('0' + (10 - sum % 10) % 10);
}

// The network the module registers on: an IMSI of it starts with its
// country and network codes, as EF_AD's two-digit MNC says.
constexpr char NETWORK_MCC_MNC[] = "00101";

}  // namespace

// One pass from left to right that uses up both characters of an escape at once. A doubled
// backslash followed by n therefore becomes a backslash and an n, not a line feed.
std::string unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A backslash that ends the text has nothing to escape and is kept. The same test keeps the
    // ++i below inside the text.
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    char next = text[++i];
    switch (next) {
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case '\\': out += '\\'; break;
      default:  // not an escape: kept as it stands
        out += '\\';
        out += next;
    }
  }
  return out;
}

// Rules are appended, and those read before a bad line stay in the vector when this returns false.
// Only the first TAB divides the line, so a reply may hold more of them. The command is kept as
// written, without escapes, because run_line() compares it with the whole line from the host.
bool parse_script(const std::string& text, std::vector<ScriptRule>& rules, std::string& error) {
  int number = 0;
  for (const std::string& line : lines_of(text)) {
    // Skipped lines are counted as well, so that the number in the error matches the line in the
    // file.
    ++number;
    if (skipped(line)) continue;
    size_t tab = line.find('\t');
    if (tab == std::string::npos) {
      error = "line " + std::to_string(number) + " has no TAB between command and reply: " + line;
      return false;
    }
    rules.push_back({line.substr(0, tab), unescape(line.substr(tab + 1))});
  }
  return true;
}

bool parse_sms_file(const std::string& text, std::vector<StoredSms>& messages, std::string& error) {
  int number = 0;
  for (const std::string& line : lines_of(text)) {
    ++number;
    if (skipped(line)) continue;
    size_t first = line.find('\t');
    // A missing first TAB is carried over as npos, so the single test below catches lines with no
    // TAB and lines with one.
    size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
    if (second == std::string::npos) {
      error = "line " + std::to_string(number) + " is not sender<TAB>timestamp<TAB>text: " + line;
      return false;
    }
    StoredSms message;
    message.sender = line.substr(0, first);
    // With TABs at 5 and 6 the length is 6 - 5 - 1 = 0: an empty timestamp is accepted. TABs after
    // the second belong to the text.
    message.timestamp = line.substr(first + 1, second - first - 1);
    message.text = unescape(line.substr(second + 1));
    messages.push_back(message);
  }
  return true;
}

// Words for the usual case, such as off, ok or ready, are checked but set nothing. They rely on
// the defaults of ModemSettings, so a changed default there needs a look at the words here.
ModemSettings modem_settings_from_env() {
  ModemSettings settings;
  settings.network = make_slirp_network;
  std::string power = variable("HWSIM_MODEM");
  if (power == "on") {
    settings.powered = true;
  } else if (!power.empty() && power != "off") {
    fail("HWSIM_MODEM must be on or off, not '" + power + "'");
  }

  std::string reg = variable("HWSIM_MODEM_REG");
  if (!reg.empty()) {
    if (reg != "0" && reg != "1" && reg != "2" && reg != "3" && reg != "4" && reg != "5") {
      fail("HWSIM_MODEM_REG must be a registration state (1, 5, 3, 0, 2 or 4), not '" + reg + "'");
    }
    // The comparison above leaves a single character from 0 to 5, so the subtraction gives the
    // state itself: '5' becomes 5.
    settings.registration = reg[0] - '0';
  }
  ModemTiming& timing = settings.timing;
  // Each default serves as its own fallback, so an unset variable writes back what was there.
  timing.registration_ms = milliseconds("HWSIM_MODEM_REG_MS", timing.registration_ms);
  timing.boot_ms = milliseconds("HWSIM_MODEM_BOOT_MS", timing.boot_ms);
  timing.sms_send_ms = milliseconds("HWSIM_MODEM_SMS_SEND_MS", timing.sms_send_ms);
  timing.call_answer_ms = milliseconds("HWSIM_MODEM_ANSWER_MS", timing.call_answer_ms);
  std::string burst = variable("HWSIM_MODEM_BURST");
  if (burst == "1") {
    timing.byte_ns = 0;
  } else if (!burst.empty() && burst != "0") {
    fail("HWSIM_MODEM_BURST must be 1 or 0, not '" + burst + "'");
  }

  std::string chaos = variable("HWSIM_MODEM_CHAOS");
  if (!chaos.empty()) {
    size_t colon = chaos.find(':');
    // Without a colon the count is npos and the seed is the whole value. "42:5000" gives seed 42
    // and start 5000; "42:" has an empty start and is refused.
    std::string seed = chaos.substr(0, colon);
    std::string start = colon == std::string::npos ? "0" : chaos.substr(colon + 1);
    // The length limits keep strtoull far from overflow. Ten digits can still exceed 32 bits,
    // which the range test below catches.
    bool digits = !seed.empty() && seed.size() <= 10 && !start.empty() && start.size() <= 7 &&
                  (seed + start).find_first_not_of("0123456789") == std::string::npos;
    // Malformed text is turned into seed 0 and so meets the same refusal as a real 0. Zero cannot
    // be a seed because the core takes it to mean no chaos.
    unsigned long long seed_value = digits ? std::strtoull(seed.c_str(), nullptr, 10) : 0;
    unsigned long long start_value = digits ? std::strtoull(start.c_str(), nullptr, 10) : 0;
    if (seed_value == 0 || seed_value > UINT32_MAX || start_value > 3600000ull) {
      fail("HWSIM_MODEM_CHAOS must be SEED or SEED:START_MS (seed 1 to 4294967295, start 0 to "
           "3600000 ms), not '" + chaos + "'");
    }
    settings.chaos.seed = static_cast<uint32_t>(seed_value);
    settings.chaos.start_ms = static_cast<uint32_t>(start_value);
  }

  std::string call = variable("HWSIM_MODEM_CALL");
  if (call == "busy") {
    settings.call = CallOutcome::Busy;
  } else if (call == "no-carrier") {
    settings.call = CallOutcome::NoCarrier;
  } else if (call == "no-answer") {
    settings.call = CallOutcome::NoAnswer;
  } else if (call == "error") {
    settings.call = CallOutcome::Error;
  } else if (!call.empty() && call != "ok") {
    fail("HWSIM_MODEM_CALL must be ok, busy, no-carrier, no-answer or error, not '" + call + "'");
  }

  std::string echo = variable("HWSIM_MODEM_ECHO");
  if (echo == "off") {
    settings.echo = false;
  } else if (!echo.empty() && echo != "on") {
    fail("HWSIM_MODEM_ECHO must be on or off, not '" + echo + "'");
  }

  std::string echo_end = variable("HWSIM_MODEM_ECHO_CTRL_Z");
  if (echo_end == "off") {
    settings.echo_message_end = false;
  } else if (!echo_end.empty() && echo_end != "on") {
    fail("HWSIM_MODEM_ECHO_CTRL_Z must be on or off, not '" + echo_end + "'");
  }

  std::string sim = variable("HWSIM_MODEM_SIM");
  if (sim == "absent") {
    settings.sim_present = false;
  } else if (!sim.empty() && sim != "ready") {
    fail("HWSIM_MODEM_SIM must be ready or absent, not '" + sim + "'");
  }

  std::string send = variable("HWSIM_MODEM_SMS_SEND");
  if (send == "error") {
    settings.sms_send_ok = false;
  } else if (!send.empty() && send != "ok") {
    fail("HWSIM_MODEM_SMS_SEND must be ok or error, not '" + send + "'");
  }

  settings.pin = variable("HWSIM_MODEM_PIN");
  // Kept apart from settings.puk so that an unset variable leaves the default and the loop below
  // checks only what was given.
  std::string puk = variable("HWSIM_MODEM_PUK");
  if (!puk.empty()) settings.puk = puk;
  for (const auto& [name, code] : {std::make_pair("HWSIM_MODEM_PIN", settings.pin),
                                   std::make_pair("HWSIM_MODEM_PUK", puk)}) {
    if (!code.empty() && (code.size() < 4 || code.size() > 8 ||
                          code.find_first_not_of("0123456789") != std::string::npos)) {
      fail(std::string(name) + " must be 4 to 8 digits, not '" + code + "'");
    }
  }

  std::string iccid = variable("HWSIM_MODEM_ICCID");
  if (!iccid.empty()) {
    if (iccid.size() < 19 || iccid.size() > 20 || iccid.find_first_not_of("0123456789") != std::string::npos) {
      fail("HWSIM_MODEM_ICCID must be 19 or 20 digits, not '" + iccid + "'");
    }
    settings.iccid = iccid;
  }
  std::string imei = variable("HWSIM_MODEM_IMEI");
  if (!imei.empty()) {
    if (imei.size() != 15 || !all_digits(imei)) {
      fail("HWSIM_MODEM_IMEI must be 15 digits (14 and the Luhn check digit), not '" + imei + "'");
    }
    // The length and digit checks must come first: the Luhn sum works on digits only, and imei[14]
    // needs fifteen characters.
    char check = luhn_check_digit(imei.substr(0, 14));
    if (imei[14] != check) {
      fail("HWSIM_MODEM_IMEI " + imei + " has the wrong check digit: the Luhn digit of " + imei.substr(0, 14) +
           " is " + check);
    }
    settings.imei = imei;
  }
  std::string imsi = variable("HWSIM_MODEM_IMSI");
  if (!imsi.empty()) {
    if (imsi.size() < 14 || imsi.size() > 15 || !all_digits(imsi)) {
      fail("HWSIM_MODEM_IMSI must be 14 or 15 digits, not '" + imsi + "'");
    }
    if (imsi.compare(0, 5, NETWORK_MCC_MNC) != 0) {
      fail("HWSIM_MODEM_IMSI " + imsi + " is not of the module's network: it must start with " +
           NETWORK_MCC_MNC + " (MCC 001, MNC 01)");
    }
    settings.imsi = imsi;
  }
  // getenv directly, since an empty value counts here: it gives the module an empty number, while
  // an unset variable leaves the default.
  if (const char* number = std::getenv("HWSIM_MODEM_NUMBER")) {
    std::string own = number;
    std::string digits = !own.empty() && own[0] == '+' ? own.substr(1) : own;
    // The plus sign is not among the 20 digits, and a plus sign alone is refused.
    if (!own.empty() && (digits.empty() || digits.size() > 20 ||
                         digits.find_first_not_of("0123456789") != std::string::npos)) {
      fail("HWSIM_MODEM_NUMBER must be empty or up to 20 digits after an optional +, not '" + own + "'");
    }
    settings.own_number = own;
  }
  if (const char* provider = std::getenv("HWSIM_MODEM_SPN")) {
    std::string name = provider;
    bool printable = true;
    // Bytes of a multi-byte UTF-8 character fail whether char is signed (they are below the space)
    // or unsigned (above 0x7F), so the limit of 16 may count bytes.
    for (char c : name) printable = printable && c >= ' ' && c < 0x7F && c != '"';
    if (name.size() > 16 || !printable) {
      fail("HWSIM_MODEM_SPN must be up to 16 printable ASCII characters without a quote, not '" + name + "'");
    }
    settings.provider = name;
  }

  std::string error;
  std::string script = variable("HWSIM_MODEM_SCRIPT");
  if (!script.empty() &&
      !parse_script(read_file("HWSIM_MODEM_SCRIPT", script), settings.script, error)) {
    fail("HWSIM_MODEM_SCRIPT " + script + ": " + error);
  }
  std::string sms = variable("HWSIM_MODEM_SMS");
  if (!sms.empty() && !parse_sms_file(read_file("HWSIM_MODEM_SMS", sms), settings.sms, error)) {
    fail("HWSIM_MODEM_SMS " + sms + ": " + error);
  }
  return settings;
}

}  // namespace hwsim
