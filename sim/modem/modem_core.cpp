// The virtual module's core: the power key and start-up, the road from the
// host's bytes to the handlers of the command table, and the framing of
// every answer (ITU-T V.250, 5.7 and 5.8; 3GPP TS 27.007, 9.1).
#include "sim/modem/modem_core.h"

#include <cstdio>
#include <ctime>

#include "sim/modem/gsm_alphabet.h"

namespace hwsim {
namespace {

// S-registers the line discipline and the framing use.
constexpr int S_LINE_END = 3;   // S3: ends a command line (CR)
constexpr int S_LINE_FEED = 4;  // S4: follows it in answers (LF)

}  // namespace

// The host's settings start from a fresh object, so a field added to AtSettings is reset at every
// power-on without a line here.
void AtSettings::set_defaults() {
  *this = AtSettings{};
  // Set after the fresh object, which would overwrite it. The position is the register's number:
  // '\r' at 3 and '\n' at 4 are what the framing below reads.
  s = {0, 0, 0, '\r', '\n', 8, 2, 60, 2, 6, 14, 95, 50};  // S0 .. S12 as V.250 gives them
}

// timing is taken from the settings member, not from s, which has been moved from by then; the
// members must be declared in that order. The SIM is filled and locked before come_up(), which
// looks at its lock.
ModemCore::ModemCore(ModemSettings s, Scheduler::Clock clock)
    : sched(std::move(clock)), settings(std::move(s)), timing(settings.timing) {
  sched.byte_ns = timing.byte_ns;
  at.set_defaults();
  // These two are one moment on two clocks: the wall clock's UTC seconds and the scheduler's
  // nanoseconds. clock_text() adds the time since then, so they must be set together.
  clock_set_s = static_cast<int64_t>(std::time(nullptr));
  clock_set_ns = sched.now();
  for (StoredSms message : settings.sms) {
    // Empty texts go in by store() as they are. Once SMS_CAPACITY messages are held, the rest of
    // the list is passed over without a report.
    if (message.text.empty() || sim.messages().size() >= static_cast<size_t>(SMS_CAPACITY)) {
      if (sim.messages().size() < static_cast<size_t>(SMS_CAPACITY)) sim.store(message);
      continue;
    }
    bool was_read = message.read;
    // A long text may take several indexes, and each part gets the read mark of the whole message.
    for (int index : sim.store_text(message.sender, message.timestamp, message.text)) {
      sim.message(index)->read = was_read;
    }
  }
  sim.require_pin(settings.pin, settings.puk);
  for (PhonebookEntry entry : {PhonebookEntry{1, "+15550100100", 145, "Voicemail"},
                               PhonebookEntry{2, "*100#", 129, "Balance"}}) {
    sim.phonebook()[entry.index] = entry;
  }
  if (settings.powered) come_up(false);
  if (settings.chaos.seed != 0) start_chaos();
}

// ---- the line ----

void ModemCore::send(const std::string& bytes) {
  if (chaos) {
    chaos_send(bytes);
  } else {
    sched.send(bytes);
  }
}

// The record in received is kept in every power state, but bytes that come while the module is off
// or still booting are not saved for later.
void ModemCore::receive(const std::string& bytes) {
  received += bytes;
  if (power != ModemPower::On) return;  // a module that is off hears nothing
  input += bytes;
  process_input();
}

// Takes bytes one at a time and stops as soon as a line makes the module busy. With "AT\rATI\r"
// the first CR sets busy with four bytes left over; they are neither echoed nor read until the
// first line is dealt with. This keeps the echo and answer of the second line behind the answer of
// the first.
void ModemCore::process_input() {
  while (!busy && input_pos < input.size()) {
    LineDiscipline::Step step = line.feed(input[input_pos++]);
    send(step.echo);
    switch (step.event) {
      case LineDiscipline::Event::None:
        break;
      case LineDiscipline::Event::RepeatLine:
        // The line discipline does not know the earlier line, so it is put in here and then runs
        // like one just typed.
        step.text = last_line;
        [[fallthrough]];
      case LineDiscipline::Event::Line: {
        busy = true;
        // The event runs after step is gone, so the lambda holds a copy of the text.
        std::string text = step.text;
        sched.after_ms(timing.answer_ms, [this, text] {
          busy = false;
          run_line(text);
          // A handler may have made the module busy again for an answer that comes later; the
          // waiting bytes then stay until release().
          if (!busy) process_input();
        });
        break;
      }
      case LineDiscipline::Event::SendMessage:
      case LineDiscipline::Event::CancelMessage:
        message_entered(step.event == LineDiscipline::Event::SendMessage, step.text);
        break;
    }
  }
  // The buffer is emptied only when every byte has been taken, since input_pos counts from its
  // start.
  if (input_pos == input.size()) {
    input.clear();
    input_pos = 0;
  }
}

void ModemCore::release() {
  busy = false;
  process_input();
}

// Scripted rules win over the command table and need an exact match, capitals included; they may
// also answer lines that do not start with AT. The waiting reports go out only once it is clear
// that the line is for the module.
void ModemCore::run_line(const std::string& text) {
  bool is_command = text.size() >= 2 && (text[0] == 'A' || text[0] == 'a') &&
                    (text[1] == 'T' || text[1] == 't');
  // Scripted rules for the same line are used in turn; the last one stays.
  std::vector<size_t> rules;
  for (size_t i = 0; i < settings.script.size(); ++i) {
    if (settings.script[i].command == text) rules.push_back(i);
  }
  if (rules.empty() && !is_command) return;  // not for the module: only echoed
  for (const std::string& report : reports_before_answer) info(report);
  reports_before_answer.clear();
  if (!rules.empty()) {
    // With two rules for a line the uses 0, 1, 2 choose rules 0, 1, 1. The reply goes out as
    // written, with no framing and regardless of quiet mode.
    size_t chosen = rules[std::min(script_uses[text], rules.size() - 1)];
    ++script_uses[text];
    send(settings.script[chosen].reply);
    return;
  }
  // Stored before parsing, so a line that fails can be repeated too; a scripted line is not
  // remembered.
  last_line = text;
  std::vector<Command> commands;
  if (!parse_command_line(upper_outside_quotes(text.substr(2)), commands)) {
    final_result(Result::error());
    return;
  }
  run_commands(commands, 0);
}

// The commands of a line run in turn; the first that fails ends the line
// with its error, and a line that runs through ends with one OK.
void ModemCore::run_commands(const std::vector<Command>& commands, size_t from) {
  for (size_t i = from; i < commands.size(); ++i) {
    Handler handler = find_command(commands[i].name);
    Result result = handler ? handler(*this, commands[i]) : Result::error();
    // No final result yet, and the rest of the line is not run here. The answer is owed by whoever
    // returned Later, and finish() sends it and lets the input go on.
    if (result.kind == Result::Kind::Later) return;
    if (result.kind != Result::Kind::Ok) {
      final_result(result);
      return;
    }
  }
  final_result(Result::ok());
}

// Busy from the start, so that bytes after the message wait for its answer. A cancelled message is
// answered with OK after the usual delay.
void ModemCore::message_entered(bool send_it, const std::string& text) {
  busy = true;
  if (send_it) {
    send_entered_message(*this, text);
  } else {
    sched.after_ms(timing.answer_ms, [this] { finish(Result::ok()); });
  }
}

// ---- answers ----

void ModemCore::info(const std::string& text) { info_lines({text}); }

// Two lines A and B go out as CR LF A CR LF B CR LF; without verbose mode the leading CR LF is
// left out. Quiet mode is not looked at, as it concerns result codes and not information text.
void ModemCore::info_lines(const std::vector<std::string>& lines) {
  std::string end = {static_cast<char>(at.s[S_LINE_END]), static_cast<char>(at.s[S_LINE_FEED])};
  std::string out = at.verbose ? end : "";
  for (const std::string& l : lines) out += l + end;
  send(out);
}

// RING is also a result code, so without verbose mode it is sent as its number and S3 alone. Other
// reports have no number and keep their text.
void ModemCore::unsolicited(const std::string& text) {
  if (text == "RING" && !at.verbose) {
    if (!at.quiet) send(std::to_string(RESULT_RING) + static_cast<char>(at.s[S_LINE_END]));
    return;
  }
  info(text);
}

// The kind is first turned into a code or a text, and then framed. An error of kind Cme or Cms is
// a plain ERROR while AT+CMEE is 0, a number with 1 and words with 2.
void ModemCore::final_result(Result result) {
  if (at.quiet) return;
  // Indexed by the numeric result code, so the order must not change, and a Result of kind Code
  // must carry a code within this table.
  static const char* const WORDS[] = {"OK",    "CONNECT", "RING", "NO CARRIER", "ERROR",
                                      "",      "NO DIALTONE", "BUSY", "NO ANSWER"};
  int code = RESULT_OK;
  std::string text;
  switch (result.kind) {
    case Result::Kind::Ok:
    case Result::Kind::Later:
      break;
    case Result::Kind::Error:
      code = RESULT_ERROR;
      break;
    case Result::Kind::Code:
      code = result.code;
      break;
    case Result::Kind::Cme:
    case Result::Kind::Cms: {
      bool cme = result.kind == Result::Kind::Cme;
      if (at.cmee == 0) {
        code = RESULT_ERROR;
        break;
      }
      text = cme ? "+CME ERROR: " : "+CMS ERROR: ";
      text += at.cmee == 2 ? (cme ? cme_text(result.code) : cms_text(result.code)) : std::to_string(result.code);
      break;
    }
  }
  if (text.empty()) text = WORDS[code];
  char s3 = static_cast<char>(at.s[S_LINE_END]);
  std::string end = {s3, static_cast<char>(at.s[S_LINE_FEED])};
  if (at.verbose) {
    send(end + text + end);
  } else if (result.kind == Result::Kind::Cme || result.kind == Result::Kind::Cms) {
    // Extended errors have no numeric form and keep their text even here. code is RESULT_ERROR
    // only when AT+CMEE=0 has reduced the error to a plain one; otherwise it still has its
    // starting value.
    send(code == RESULT_ERROR ? std::to_string(code) + s3 : text + s3);
  } else {
    send(std::to_string(code) + s3);
  }
}

// The answer goes first: release() may at once echo and read waiting bytes, which would otherwise
// come out ahead of it.
void ModemCore::finish(Result result) {
  final_result(result);
  release();
}

// These words are seen with AT+CMEE=2 only. A code without a case reads "unknown" there, so a new
// code needs its line here.
const char* cme_text(int code) {
  switch (code) {
    case CME_PHONE_FAILURE: return "phone failure";
    case CME_NOT_ALLOWED: return "operation not allowed";
    case CME_NOT_SUPPORTED: return "operation not supported";
    case CME_SIM_NOT_INSERTED: return "SIM not inserted";
    case CME_SIM_PIN_REQUIRED: return "SIM PIN required";
    case CME_SIM_PUK_REQUIRED: return "SIM PUK required";
    case CME_INCORRECT_PASSWORD: return "incorrect password";
    case CME_MEMORY_FULL: return "memory full";
    case CME_INVALID_INDEX: return "invalid index";
    case CME_NOT_FOUND: return "not found";
    case CME_TEXT_TOO_LONG: return "text string too long";
    case CME_INVALID_CHARACTERS: return "invalid characters in text string";
    case CME_DIAL_STRING_TOO_LONG: return "dial string too long";
    case CME_INVALID_DIAL_CHARACTERS: return "invalid characters in dial string";
    case CME_NO_NETWORK: return "no network service";
    default: return "unknown";
  }
}

// A table apart from cme_text(), since message errors have a numbering of their own: the same
// number means something else in each.
const char* cms_text(int code) {
  switch (code) {
    case CMS_NOT_ALLOWED: return "operation not allowed";
    case CMS_NOT_SUPPORTED: return "operation not supported";
    case CMS_INVALID_PDU_PARAMETER: return "invalid PDU mode parameter";
    case CMS_INVALID_TEXT_PARAMETER: return "invalid text mode parameter";
    case CMS_SIM_NOT_INSERTED: return "SIM not inserted";
    case CMS_SIM_PIN_REQUIRED: return "SIM PIN required";
    case CMS_SIM_PUK_REQUIRED: return "SIM PUK required";
    case CMS_INVALID_INDEX: return "invalid memory index";
    case CMS_MEMORY_FULL: return "memory full";
    case CMS_NO_NETWORK: return "no network service";
    default: return "unknown error";
  }
}

// ---- power ----

void ModemCore::power_key(int level) {
  // key_down lets only a change of level count, so a repeated high level does not restart the
  // measurement. The press takes effect on release.
  if (level && !key_down) {
    key_down = true;
    key_down_since = sched.now();
  } else if (!level && key_down) {
    key_down = false;
    // Real modules toggle their power on a press of about a second.
    if (sched.now() - key_down_since < timing.power_key_ms * NS_PER_MS) return;
    if (power == ModemPower::Off) {
      power = ModemPower::Booting;
      // Before the boot event is scheduled, so that the event belongs to the new cycle.
      sched.new_power_cycle();
      sched.after_ms(timing.boot_ms, [this] {
        come_up(true);
        send("\r\nRDY\r\n");
      });
    } else {
      // A long press while booting also switches off, but without the farewell report.
      power_down(power == ModemPower::On);
    }
  }
}

static const char* pin_report(const ModemCore& m) {
  if (!m.settings.sim_present) return "+CPIN: NOT INSERTED";
  switch (m.sim.lock()) {
    case SimLock::Pin: return "+CPIN: SIM PIN";
    case SimLock::Puk: return "+CPIN: SIM PUK";
    default: return "+CPIN: READY";
  }
}

// The state of a module just switched on: defaults of every setting, the
// SIM's PIN asked again, and the search for the network begins once the SIM
// is open.
void ModemCore::come_up(bool with_reports) {
  // Shared by the boot event and by a module that is on from the beginning. Without reports,
  // messages are ready at once if the SIM is open; with them, readiness comes with the later
  // events.
  power = ModemPower::On;
  at.set_defaults();
  line.reset();
  line.echo = settings.echo;
  functionality = 1;
  busy = false;
  input.clear();
  input_pos = 0;
  call_active = false;
  sms_ready = false;
  registration = 0;
  // Makes a registration timer of an earlier search stale; see sim_unlocked().
  ++registration_generation;
  // Only an open card is locked again. One that waits for its PIN or PUK stays as it is, so
  // switching off and on does not lift a PUK lock.
  if (sim.lock() == SimLock::Ready) sim.require_pin(settings.pin, settings.puk);
  if (!with_reports) {
    if (settings.sim_present && sim.lock() == SimLock::Ready) sim_unlocked();
    sms_ready = settings.sim_present && sim.lock() == SimLock::Ready;
    return;
  }
  sched.after_ms(timing.sim_ready_ms, [this] {
    send("\r\n+CFUN: 1\r\n");
    info(pin_report(*this));
  });
  sched.after_ms(timing.network_ready_ms, [this] {
    send("\r\nCall Ready\r\n");
    // The lock is read when the event fires, not when it was scheduled, so a PIN entered in
    // between counts.
    if (!settings.sim_present || sim.lock() != SimLock::Ready) return;
    send("\r\nSMS Ready\r\n");
    sms_ready = true;
  });
  if (settings.sim_present && sim.lock() == SimLock::Ready) sim_unlocked();
}

void ModemCore::sim_unlocked() {
  // Each search takes a new number, and its timer acts only if that number is still the latest. A
  // second search thus silences the timer of the first.
  uint64_t generation = ++registration_generation;
  if (timing.registration_ms == 0) {
    change_registration(settings.registration);
  } else {
    change_registration(2);
    sched.after_ms(timing.registration_ms, [this, generation] {
      if (generation == registration_generation) change_registration(settings.registration);
    });
  }
}

// The new cycle begins before the report is sent, so the report is not part of what the old cycle
// leaves behind. registration is set directly, without the +CREG that change_registration() could
// send.
void ModemCore::power_down(bool with_report) {
  sched.new_power_cycle();
  power = ModemPower::Off;
  busy = false;
  input.clear();
  input_pos = 0;
  line.reset();
  call_active = false;
  sms_ready = false;
  registration = 0;
  reports_before_answer.clear();
  // What is already in the transmitter still goes out.
  if (with_report) send("\r\nNORMAL POWER DOWN\r\n");
}

// ---- shared ----

bool ModemCore::sim_usable(Result& refusal, bool sms) {
  // Tested first: until messages are ready, a message command gets a plain ERROR even if the card
  // is missing or locked. refusal is written only when the answer is false.
  if (sms && !sms_ready) {
    refusal = Result::error();  // message commands wait for SMS Ready, as on real modules
  } else if (!settings.sim_present) {
    refusal = sms ? Result::cms(CMS_SIM_NOT_INSERTED) : Result::cme(CME_SIM_NOT_INSERTED);
  } else if (sim.lock() == SimLock::Pin) {
    refusal = sms ? Result::cms(CMS_SIM_PIN_REQUIRED) : Result::cme(CME_SIM_PIN_REQUIRED);
  } else if (sim.lock() == SimLock::Puk) {
    refusal = sms ? Result::cms(CMS_SIM_PUK_REQUIRED) : Result::cme(CME_SIM_PUK_REQUIRED);
  } else {
    return true;
  }
  return false;
}

// For UCS2 an "A" becomes the four characters 0041. In the GSM set, a text that has no septet form
// falls back to the IRA conversion.
std::string ModemCore::to_host(const std::string& utf8) const {
  switch (at.charset) {
    case Charset::Ucs2: return gsm::to_hex(gsm::to_ucs2(utf8));
    case Charset::Hex: return gsm::to_hex(utf8);
    case Charset::Gsm: {
      std::string septets;
      return gsm::to_septets(utf8, septets) ? septets : gsm::to_ira(utf8);
    }
    case Charset::Ira: break;
  }
  return gsm::to_ira(utf8);
}

bool ModemCore::from_host(const std::string& text, std::string& utf8) const {
  std::string octets;
  switch (at.charset) {
    case Charset::Ucs2:
      // UCS2 takes two octets for each unit, so 0041 is accepted and 004100, with three octets, is
      // refused. On refusal utf8 is left untouched.
      if (!gsm::from_hex(text, octets) || octets.size() % 2) return false;
      utf8 = gsm::from_ucs2(octets);
      return true;
    case Charset::Hex:
      if (!gsm::from_hex(text, octets)) return false;
      utf8 = octets;
      return true;
    case Charset::Gsm:
      utf8 = gsm::from_septets(text);
      return true;
    case Charset::Ira:
      break;
  }
  utf8 = text;
  return true;
}

std::string ModemCore::clock_text() const {
  int64_t elapsed_s = static_cast<int64_t>((sched.now() - clock_set_ns) / 1000000000ull);
  // The zone counts quarter hours: 8 adds 8 * 15 * 60 = 7200 seconds and is written +08. As the
  // shift is already in t, gmtime_r is used, which adds no zone of the host.
  time_t t = static_cast<time_t>(clock_set_s + elapsed_s + clock_zone * 15 * 60);
  std::tm parts{};
  gmtime_r(&t, &parts);
  char text[32];
  // The sign is written by itself, so the number must be the bare amount: -20 gives '-' and 20.
  int zone = clock_zone < 0 ? -clock_zone : clock_zone;
  std::snprintf(text, sizeof text, "%02d/%02d/%02d,%02d:%02d:%02d%c%02d", parts.tm_year % 100,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                clock_zone < 0 ? '-' : '+', zone % 100);
  return text;
}

// An unchanged state causes no report. The new state is stored before registered() is asked and
// also while the module is not on, when nothing is sent. The cell's location is added only in mode
// 2 and while registered.
void ModemCore::change_registration(int state) {
  if (state == registration) return;
  registration = state;
  if (power != ModemPower::On) return;
  const std::string where = registered() ? CELL_LOCATION : "";
  if (at.creg_mode > 0) info("+CREG: " + std::to_string(state) + (at.creg_mode == 2 ? where : ""));
  if (at.cgreg_mode > 0) info("+CGREG: " + std::to_string(state) + (at.cgreg_mode == 2 ? where : ""));
}

Handler find_command(const std::string& name) {
  // Never destroyed: the module's thread may still take a command while
  // the process exits.
  static const auto* table = [] {
    auto* t = new std::map<std::string, Handler>;
    for (const auto* family : {&general_commands(), &network_commands(), &call_commands(),
                               &sms_commands(), &phonebook_commands()}) {
      // If two families list the same name, the later family's handler replaces the earlier one.
      for (const CommandEntry& e : *family) (*t)[e.name] = e.handler;
    }
    return t;
  }();
  auto found = table->find(name);
  // A null handler makes run_commands() answer with ERROR.
  return found == table->end() ? nullptr : found->second;
}

}  // namespace hwsim
