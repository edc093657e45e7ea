// The network's time and zone (3GPP TS 27.007, 8.40 and 8.41): +CTZU lets
// the module's clock (+CCLK) follow the time the network sends (NITZ, TS
// 24.008 9.2.15a), +CTZR reports the zone when it comes: +CTZV with the
// zone, +CTZE with its daylight saving hours and the local time, +CTZEU
// with the time in UTC.
#include <cstdio>
#include <ctime>

#include "sim/modem/at/core.h"

namespace hwsim {
namespace {

enum ZoneReporting { CTZR_OFF = 0, CTZR_ZONE = 1, CTZR_EXTENDED = 2, CTZR_EXTENDED_UTC = 3 };
constexpr int SECONDS_PER_QUARTER_HOUR = 15 * 60;

// A 0..most setting: read "+X: <n>", test "+X: (0-most)", set.
Result number_setting(ModemCore& m, const Command& c, int& value, const char* name, int most) {
  int given = 0;
  switch (c.form) {
    case Form::Read: m.info(std::string(name) + ": " + std::to_string(value)); return Result::ok();
    case Form::Test:
      m.info(std::string(name) + ": " + (most == 1 ? "(0,1)" : "(0-" + std::to_string(most) + ")"));
      return Result::ok();
    case Form::Exec: return Result::error();
    case Form::Set:
      if (!parse_number(c.args, given) || given > most) return Result::error();
      value = given;
      return Result::ok();
  }
  return Result::error();
}

Result automatic_time_zone(ModemCore& m, const Command& c) { return number_setting(m, c, m.at.ctzu, "+CTZU", 1); }
Result time_zone_reporting(ModemCore& m, const Command& c) {
  return number_setting(m, c, m.at.ctzr, "+CTZR", CTZR_EXTENDED_UTC);
}

// The zone as 27.007 writes it: "+zz" or "-zz", quarter hours.
std::string zone_text(int zone) {
  char text[16];
  std::snprintf(text, sizeof text, "%c%02d", zone < 0 ? '-' : '+', zone < 0 ? -zone : zone);
  return text;
}

// YYYY/MM/DD,hh:mm:ss of seconds since the epoch.
std::string long_time(int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  std::tm parts{};
  gmtime_r(&t, &parts);
  char text[80];
  std::snprintf(text, sizeof text, "%04d/%02d/%02d,%02d:%02d:%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}

}  // namespace

void network_time(ModemCore& m, int64_t utc_seconds, int zone_quarters, int dst) {
  if (m.power != ModemPower::On || !m.registered()) return;
  if (m.at.ctzu == 1) m.set_clock(utc_seconds, zone_quarters);
  const std::string zone = "\"" + zone_text(zone_quarters) + "\"";
  const int64_t local = utc_seconds + zone_quarters * SECONDS_PER_QUARTER_HOUR;
  switch (m.at.ctzr) {
    case CTZR_ZONE: m.unsolicited("+CTZV: " + zone); break;
    case CTZR_EXTENDED:
      m.unsolicited("+CTZE: " + zone + "," + std::to_string(dst) + ",\"" + long_time(local) + "\"");
      break;
    case CTZR_EXTENDED_UTC:
      m.unsolicited("+CTZEU: " + zone + "," + std::to_string(dst) + ",\"" + long_time(utc_seconds) + "\"");
      break;
    default: break;
  }
}

const std::vector<CommandEntry>& time_zone_commands() {
  static const auto* entries = new std::vector<CommandEntry>{
      {"+CTZU", automatic_time_zone},
      {"+CTZR", time_zone_reporting},
  };
  return *entries;
}

}  // namespace hwsim
