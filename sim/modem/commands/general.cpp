// General commands: the V.250 settings of the line (E, V, Q, S-registers,
// Z, &F, &W, &V, X, L, M, &C, &D), the module's identity (I, +CGMI/+GMI,
// +CGMM/+GMM, +CGMR/+GMR, +CGSN/+GSN, +GCAP), the SIM (+CIMI, +CPIN), and
// +CMEE, +CSCS, +CFUN, +CBC, +CCLK (3GPP TS 27.007, 5 and 8).
#include <cstdio>
#include <ctime>

#include "sim/modem/at/core.h"
#include "sim/modem/gsm_module.h"

namespace hwsim {
namespace {

// Who the module says it is: the simulated board's own module, named so
// that no client takes it for a real product.
constexpr char MANUFACTURER[] = "PiGSM Virtual";
constexpr char MODEL[] = "VGM-1";
constexpr char REVISION[] = "VGM1.19.0";
constexpr char IDENTITY[] = "PiGSM Virtual VGM-1 Revision VGM1.19.0";

// Bounds both s_register and the register list in show_profile, so at.s must hold at least
// thirteen entries, S0 to S12.
constexpr int LAST_S_REGISTER = 12;
// BATTERY_LEVEL in indicators.cpp states the same charge as 4 of 5; change both together, or +CBC
// and +CIND disagree.
constexpr int BATTERY_PERCENT = 87;

// A basic command's number: the value, or fallback when there is none.
bool basic_value(const Command& c, int most, int& value, int fallback = 0) {
  // Callers pass an uninitialised int. With no number it is filled here, so ATE alone acts as
  // ATE0; otherwise value may be read only after a true result.
  if (c.args.empty()) {
    value = fallback;
    return true;
  }
  return parse_number(c.args, value) && value <= most;
}

// Shared by the commands that answer with one fixed text. The test form gets a bare OK, and the
// read and set forms are refused.
Result identity(const Command& c, const char* text, ModemCore& m) {
  if (c.form == Form::Test) return Result::ok();
  if (c.form != Form::Exec) return Result::error();
  m.info(text);
  return Result::ok();
}

Result echo(ModemCore& m, const Command& c) {
  int value;
  if (!basic_value(c, 1, value)) return Result::error();
  // Echo is kept in m.line, apart from the settings in m.at, so reset and factory each set it
  // separately from set_defaults.
  m.line.echo = value == 1;
  return Result::ok();
}

Result verbose(ModemCore& m, const Command& c) {
  int value;
  if (!basic_value(c, 1, value)) return Result::error();
  m.at.verbose = value == 1;
  return Result::ok();
}

Result quiet(ModemCore& m, const Command& c) {
  int value;
  if (!basic_value(c, 1, value)) return Result::error();
  m.at.quiet = value == 1;
  return Result::ok();
}

// A setting of no effect on a module without a modem's analogue side (X,
// L, M, &C, &D): kept, and shown by &V.
template <int AtSettings::*field, int most>
Result plain_setting(ModemCore& m, const Command& c) {
  int value;
  if (!basic_value(c, most, value)) return Result::error();
  // The member and its limit are template arguments, so each table entry gets its own function: X
  // takes 0 to 4, M takes 0 to 2. connect_text in data_call.cpp reads result_set: at 0, which ATX
  // alone also stores, CONNECT goes out without the line rate.
  m.at.*field = value;
  return Result::ok();
}

// The line works from its own copies of S3, S4 and S5. Call this after any change to at.s,
// set_defaults included, or the line keeps the old characters while ATS3? shows the new one.
void apply_line_settings(ModemCore& m) {
  m.line.s3 = static_cast<char>(m.at.s[3]);
  m.line.s4 = static_cast<char>(m.at.s[4]);
  m.line.s5 = static_cast<char>(m.at.s[5]);
}

Result s_register(ModemCore& m, const Command& c) {
  // The range is checked before the cast below: a negative number turned into size_t would index
  // far outside the registers.
  if (c.s_register < 0 || c.s_register > LAST_S_REGISTER) return Result::error();
  int& reg = m.at.s[static_cast<size_t>(c.s_register)];
  if (c.form == Form::Read) {
    char text[8];
    std::snprintf(text, sizeof text, "%03d", reg);
    m.info(text);
    return Result::ok();
  }
  // A register named without a value, as in ATS3, is accepted and left as it is.
  if (c.form == Form::Exec) return Result::ok();
  int value;
  // S3, S4 and S5 are characters of the line: seven bits.
  int most = c.s_register >= 3 && c.s_register <= 5 ? 127 : 255;
  // With the limits above, ATS3=200 is refused while ATS0=200 is stored.
  if (!parse_number(c.args, value) || value > most) return Result::error();
  // S12 needs no copying to the line: data_bytes in data_call.cpp reads it from at.s for each
  // batch of bytes, in steps of 20 ms, so S12=50 means a guard time of one second.
  reg = value;
  apply_line_settings(m);
  return Result::ok();
}

// ATZ: the stored profile (echo as stored with AT&W); AT&F: the factory one.
Result reset(ModemCore& m, const Command& c) {
  int value;
  // Profile 0 is the only one: ATZ and ATZ0 pass, ATZ1 is an error. The same limit holds for &F,
  // &W and &V.
  if (!basic_value(c, 0, value)) return Result::error();
  m.at.set_defaults();
  m.line.echo = m.settings.echo;
  apply_line_settings(m);
  return Result::ok();
}

Result factory(ModemCore& m, const Command& c) {
  int value;
  if (!basic_value(c, 0, value)) return Result::error();
  m.at.set_defaults();
  m.line.echo = true;
  apply_line_settings(m);
  return Result::ok();
}

Result store_profile(ModemCore& m, const Command& c) {
  int value;
  if (!basic_value(c, 0, value)) return Result::error();
  // Echo is the one setting stored here; the next ATZ brings it back, while the settings in m.at
  // return to their defaults.
  m.settings.echo = m.line.echo;
  return Result::ok();
}

Result show_profile(ModemCore& m, const Command& c) {
  int value;
  if (!basic_value(c, 0, value)) return Result::error();
  const AtSettings& a = m.at;
  char settings_line[96];
  std::snprintf(settings_line, sizeof settings_line, "E%d Q%d V%d X%d L%d M%d &C%d &D%d",
                m.line.echo ? 1 : 0, a.quiet ? 1 : 0, a.verbose ? 1 : 0, a.result_set, a.volume,
                a.speaker, a.dcd_mode, a.dtr_mode);
  std::string registers;
  for (int i = 0; i <= LAST_S_REGISTER; ++i) {
    char one[16];
    // The longest entry, such as " S12:255", is eight characters, well within the buffer. Only S0
    // goes without the leading space.
    std::snprintf(one, sizeof one, "%sS%d:%03d", i ? " " : "", i, a.s[static_cast<size_t>(i)]);
    registers += one;
  }
  m.info_lines({"ACTIVE PROFILE:", settings_line, registers,
                "+CMEE: " + std::to_string(a.cmee), std::string("+CMGF: ") + (a.text_mode ? "1" : "0")});
  return Result::ok();
}

Result information(ModemCore& m, const Command& c) {
  int value;
  if (!basic_value(c, 3, value)) return Result::error();
  // The limit of 3 passed to basic_value keeps the index inside this array; a further text needs a
  // higher limit too. ATI alone picks entry 0, the full identity.
  const char* const TEXTS[] = {IDENTITY, MANUFACTURER, MODEL, REVISION};
  m.info(TEXTS[value]);
  return Result::ok();
}

Result manufacturer(ModemCore& m, const Command& c) { return identity(c, MANUFACTURER, m); }
Result model(ModemCore& m, const Command& c) { return identity(c, MODEL, m); }
Result revision(ModemCore& m, const Command& c) { return identity(c, REVISION, m); }
Result serial_number(ModemCore& m, const Command& c) { return identity(c, m.settings.imei.c_str(), m); }

Result capabilities(ModemCore& m, const Command& c) { return identity(c, "+GCAP: +CGSM", m); }

Result imsi(ModemCore& m, const Command& c) {
  if (c.form == Form::Test) return Result::ok();
  if (c.form != Form::Exec) return Result::error();
  Result refusal;
  if (!m.sim_usable(refusal, false)) return refusal;
  m.info(m.sim.imsi);
  return Result::ok();
}

Result report_errors(ModemCore& m, const Command& c) {
  int value = 0;
  switch (c.form) {
    case Form::Read: m.info("+CMEE: " + std::to_string(m.at.cmee)); return Result::ok();
    case Form::Test: m.info("+CMEE: (0-2)"); return Result::ok();
    case Form::Exec: m.at.cmee = 0; return Result::ok();
    case Form::Set:
      if (!parse_number(c.args, value) || value > 2) return Result::error();
      m.at.cmee = value;
      return Result::ok();
  }
  return Result::error();
}

Result charset(ModemCore& m, const Command& c) {
  // The order must match the Charset enumerators: reading casts the enum to an index, and setting
  // casts the index back.
  static const char* const NAMES[] = {"GSM", "IRA", "UCS2", "HEX"};
  if (c.form == Form::Read) {
    m.info(std::string("+CSCS: \"") + NAMES[static_cast<int>(m.at.charset)] + "\"");
    return Result::ok();
  }
  if (c.form == Form::Test) {
    m.info("+CSCS: (\"GSM\",\"IRA\",\"UCS2\",\"HEX\")");
    return Result::ok();
  }
  std::string name;
  if (c.form != Form::Set || !unquote(c.args, name)) return Result::error();
  for (int i = 0; i < 4; ++i) {
    if (upper_outside_quotes(name) == NAMES[i]) {
      m.at.charset = static_cast<Charset>(i);
      return Result::ok();
    }
  }
  // A well-formed but unknown name gets this refusal, whereas a missing or badly quoted one gets
  // the plain error above.
  return Result::cme(CME_NOT_SUPPORTED);
}

// +CFUN: 1 full, 0 minimum and 4 (flight mode) leave the network; ",1"
// restarts the module.
Result functionality(ModemCore& m, const Command& c) {
  if (c.form == Form::Read) {
    m.info("+CFUN: " + std::to_string(m.functionality));
    return Result::ok();
  }
  if (c.form == Form::Test) {
    m.info("+CFUN: (0,1,4),(0,1)");
    return Result::ok();
  }
  std::vector<std::string> args = split_arguments(c.args);
  int fun = 0, restart = 0;
  if (c.form != Form::Set || args.size() > 2 || !parse_number(args[0], fun) ||
      (fun != 0 && fun != 1 && fun != 4) ||
      (args.size() == 2 && (!parse_number(args[1], restart) || restart > 1))) {
    return Result::error();
  }
  if (restart) {
    // The restart is scheduled, so the OK is returned before the power state changes. The boot
    // time is counted from that later moment, which puts RDY at answer_ms plus boot_ms after the
    // command. Both callbacks hold m by reference, so it must outlive them.
    m.sched.after_ms(m.timing.answer_ms, [&m] {
      m.power = ModemPower::Booting;
      m.sched.new_power_cycle();
      m.sched.after_ms(m.timing.boot_ms, [&m] {
        m.come_up(true);
        m.send("\r\nRDY\r\n");
      });
    });
    return Result::ok();
  }
  // The old value is needed below: +CFUN=1 brings the SIM back into use only when coming from 0 or
  // 4, and repeating it at 1 changes nothing.
  int before = m.functionality;
  // The +CIND signal level depends on this too: values in indicators.cpp counts the signal as
  // unknown, zero bars, unless it is 1.
  m.functionality = fun;
  if (fun != 1) {
    ++m.registration_generation;
    m.change_registration(0, false);
  } else if (before != 1 && m.settings.sim_present && m.sim.lock() == SimLock::Ready) {
    m.sim_unlocked();
  }
  return Result::ok();
}

Result pin(ModemCore& m, const Command& c) {
  if (c.form == Form::Test) return Result::ok();
  // Comes after the test form and before the others, so +CPIN=? answers OK even with no SIM, while
  // reading or entering a PIN is refused.
  if (!m.settings.sim_present) return Result::cme(CME_SIM_NOT_INSERTED);
  if (c.form == Form::Read) {
    // Indexed by the SimLock value, so the texts must stay in the order of its enumerators.
    static const char* const STATES[] = {"READY", "SIM PIN", "SIM PUK"};
    m.info(std::string("+CPIN: ") + STATES[static_cast<int>(m.sim.lock())]);
    return Result::ok();
  }
  if (c.form != Form::Set) return Result::error();
  std::vector<std::string> args = split_arguments(c.args);
  std::string first, second;
  if (args.size() > 2 || !unquote(args[0], first)) return Result::error();
  if (args.size() == 2 && !unquote(args[1], second)) return Result::error();
  bool right;
  switch (m.sim.lock()) {
    case SimLock::Ready:
      return Result::cme(CME_NOT_ALLOWED);
    case SimLock::Pin:
      right = m.sim.enter_pin(first);
      break;
    case SimLock::Puk:
      // Unlocking with the PUK takes two codes, the PUK and then the new PIN; with one alone
      // enter_puk is not called.
      if (args.size() != 2) return Result::cme(CME_SIM_PUK_REQUIRED);
      right = m.sim.enter_puk(first, second);
      break;
    default:
      return Result::error();
  }
  if (!right) return Result::cme(CME_INCORRECT_PASSWORD);
  // Reached after a right PIN or a right PUK alike, and not when the SIM was already open.
  m.sim_opened();
  return Result::ok();
}

Result battery(ModemCore& m, const Command& c) {
  if (c.form == Form::Test) {
    m.info("+CBC: (0-3),(0-100)");
    return Result::ok();
  }
  if (c.form != Form::Exec) return Result::error();
  m.info("+CBC: 0," + std::to_string(BATTERY_PERCENT));
  return Result::ok();
}

}  // namespace

// yy/MM/dd,hh:mm:ss+zz (zone in quarter hours, -96 to +96).
bool parse_clock_time(const std::string& text, int64_t& utc_seconds, int& zone) {
  std::tm parts{};
  // The length equals that of the layout, which keeps layout[i] in range and lets field read fixed
  // positions without further checks.
  if (text.size() != 20) return false;
  const char* layout = "dd/dd/dd,dd:dd:dd+dd";
  for (size_t i = 0; i < text.size(); ++i) {
    bool ok = layout[i] == 'd' ? (text[i] >= '0' && text[i] <= '9')
                               : layout[i] == '+' ? (text[i] == '+' || text[i] == '-') : text[i] == layout[i];
    if (!ok) return false;
  }
  auto field = [&text](size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); };
  parts = std::tm{};
  // tm_year counts from 1900 and tm_mon from 0, so "24/05" becomes 124 and 4, May 2024. Two digits
  // cover 2000 to 2099.
  parts.tm_year = 100 + field(0);
  parts.tm_mon = field(3) - 1;
  parts.tm_mday = field(6);
  parts.tm_hour = field(9);
  parts.tm_min = field(12);
  parts.tm_sec = field(15);
  // For "24/05/01,12:00:00+08" the zone is 8 quarter hours, 7200 seconds, and the result is
  // 10:00:00 UTC. It is written before the range check, so callers must ignore it when the result
  // is false.
  zone = field(18) * (text[17] == '-' ? -1 : 1);
  if (parts.tm_mon < 0 || parts.tm_mon >= 12 || parts.tm_mday < 1 || parts.tm_mday > 31 || parts.tm_hour >= 24 ||
      parts.tm_min >= 60 || parts.tm_sec >= 60 || zone < -96 || zone > 96) {
    return false;
  }
  // The local time given, less its zone, is the time in UTC.
  utc_seconds = static_cast<int64_t>(timegm(&parts)) - zone * 15 * 60;
  return true;
}

namespace {

Result real_time_clock(ModemCore& m, const Command& c) {
  if (c.form == Form::Test) return Result::ok();
  if (c.form == Form::Read) {
    m.info("+CCLK: \"" + m.clock_text() + "\"");
    return Result::ok();
  }
  std::string text;
  int64_t utc = 0;
  int zone = 0;
  if (c.form != Form::Set || !unquote(c.args, text) || !parse_clock_time(text, utc, zone)) {
    return Result::error();
  }
  // Reached only when the whole text has parsed, so a refused +CCLK leaves the clock as it was.
  m.set_clock(utc, zone);
  return Result::ok();
}

}  // namespace

const std::vector<CommandEntry>& general_commands() {
  // Built on the first call and never freed, so the returned reference stays valid until the
  // program ends.
  static const auto* entries = new std::vector<CommandEntry>{
      {"E", echo},
      {"V", verbose},
      {"Q", quiet},
      {"S", s_register},
      {"Z", reset},
      {"&F", factory},
      {"&W", store_profile},
      {"&V", show_profile},
      {"I", information},
      {"X", plain_setting<&AtSettings::result_set, 4>},
      {"L", plain_setting<&AtSettings::volume, 3>},
      {"M", plain_setting<&AtSettings::speaker, 2>},
      {"&C", plain_setting<&AtSettings::dcd_mode, 1>},
      {"&D", plain_setting<&AtSettings::dtr_mode, 2>},
      {"+CGMI", manufacturer},
      {"+GMI", manufacturer},
      {"+CGMM", model},
      {"+GMM", model},
      {"+CGMR", revision},
      {"+GMR", revision},
      {"+CGSN", serial_number},
      {"+GSN", serial_number},
      {"+GCAP", capabilities},
      {"+CIMI", imsi},
      {"+CMEE", report_errors},
      {"+CSCS", charset},
      {"+CFUN", functionality},
      {"+CPIN", pin},
      {"+CBC", battery},
      {"+CCLK", real_time_clock},
  };
  return *entries;
}

}  // namespace hwsim
