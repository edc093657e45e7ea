// The virtual GSM module: its clock and schedule, the power key, the command
// line discipline (echo, framing) and the general commands.
#include "sim/modem/gsm_module.h"

#include <time.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>

#include "sim/common/monotonic.h"

namespace hwsim {
namespace {

constexpr uint64_t NS_PER_MS = 1000000;
constexpr size_t LINE_LIMIT = 556;        // longer command lines are cut, as real modules do

constexpr char CR = '\r';
constexpr char LF = '\n';
constexpr char BACKSPACE = 8;

// What the module says about itself.
constexpr char IDENTITY[] = "VM800 R14.18";
constexpr char MANUFACTURER[] = "HWSIM";
constexpr char MODEL[] = "VM800";
constexpr char REVISION[] = "Revision:1418B05VM800";
constexpr char SERIAL_NUMBER[] = "869988012018905";
constexpr char OPERATOR[] = "HWSIM NET";
// Location area and cell of the network it registers on.
constexpr char LOCATION[] = ",\"3AF2\",\"04DE9AE\"";

// CME error: SIM not inserted.
constexpr int CME_SIM_NOT_INSERTED = 10;

// Command names are matched in upper case; quoted arguments keep their case.
std::string upper_outside_quotes(const std::string& text) {
  std::string out = text;
  bool quoted = false;
  for (char& c : out) {
    if (c == '"') quoted = !quoted;
    if (!quoted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

bool parse_int(const std::string& text, int& value) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  value = std::atoi(text.c_str());
  return true;
}

}  // namespace

GsmModule::GsmModule(ModemSettings settings, Clock clock)
    : clock_(clock ? std::move(clock) : Clock(monotonic_ns)),
      settings_(std::move(settings)),
      timing_(settings_.timing) {
  now_ = clock_();
  int index = 1;
  for (StoredSms message : settings_.sms) {
    if (index > SMS_CAPACITY) break;
    message.index = index++;
    store_[message.index] = message;
  }
  if (settings_.powered) come_up(false);
  if (settings_.chaos.seed != 0) start_chaos();
}

// ---- scheduling ----

void GsmModule::advance(uint64_t now) {
  while (!events_.empty() && events_.begin()->first <= now) {
    auto first = events_.begin();
    now_ = std::max(now_, first->first);
    std::function<void()> action = std::move(first->second);
    events_.erase(first);
    action();
  }
  now_ = std::max(now_, now);
}

void GsmModule::at(uint64_t when, std::function<void()> action) {
  uint64_t generation = power_generation_;
  events_.emplace(when, [this, generation, action = std::move(action)] {
    if (generation == power_generation_) action();
  });
}

void GsmModule::after_ms(uint32_t ms, std::function<void()> action) {
  at(now_ + ms * NS_PER_MS, std::move(action));
}

void GsmModule::send(const std::string& bytes) {
  if (chaos_) {
    chaos_send(bytes);
  } else if (!bytes.empty()) {
    out_.push_back({now_, bytes});
  }
}

void GsmModule::wake() {
  if (wakeup_) wakeup_();
}

void GsmModule::set_wakeup(std::function<void()> wakeup) {
  std::lock_guard<std::mutex> hold(lock_);
  wakeup_ = std::move(wakeup);
}

void GsmModule::receive(const std::string& bytes) {
  std::lock_guard<std::mutex> hold(lock_);
  advance(clock_());
  received_ += bytes;
  if (power_ != ModemPower::On) return;  // a module that is off hears nothing
  input_ += bytes;
  process_input();
}

std::string GsmModule::transmit() {
  std::lock_guard<std::mutex> hold(lock_);
  uint64_t now = clock_();
  advance(now);
  std::string out;
  while (!out_.empty()) {
    Chunk& chunk = out_.front();
    while (out_pos_ < chunk.bytes.size()) {
      uint64_t departs = std::max(chunk.ready_ns, line_free_ns_);
      if (departs > now) return out;
      out += chunk.bytes[out_pos_++];
      line_free_ns_ = departs + timing_.byte_ns;
    }
    out_.pop_front();
    out_pos_ = 0;
  }
  return out;
}

uint64_t GsmModule::next_due_ns() {
  std::lock_guard<std::mutex> hold(lock_);
  uint64_t due = UINT64_MAX;
  if (!events_.empty()) due = events_.begin()->first;
  if (!out_.empty()) due = std::min(due, std::max(out_.front().ready_ns, line_free_ns_));
  return due;
}

// ---- power ----

void GsmModule::power_key(int level) {
  std::lock_guard<std::mutex> hold(lock_);
  advance(clock_());
  if (level && !key_down_) {
    key_down_ = true;
    key_down_since_ = now_;
  } else if (!level && key_down_) {
    key_down_ = false;
    // Real modules toggle their power on a press of about a second.
    if (now_ - key_down_since_ >= timing_.power_key_ms * NS_PER_MS) toggle_power();
  }
  wake();
}

void GsmModule::toggle_power() {
  if (power_ == ModemPower::Off) {
    power_ = ModemPower::Booting;
    ++power_generation_;
    after_ms(timing_.boot_ms, [this] { boot_done(); });
  } else {
    power_down(power_ == ModemPower::On);
  }
}

void GsmModule::boot_done() {
  come_up(true);
  send("\r\nRDY\r\n");
  after_ms(timing_.sim_ready_ms, [this] {
    send("\r\n+CFUN: 1\r\n");
    send(settings_.sim_present ? "\r\n+CPIN: READY\r\n" : "\r\n+CPIN: NOT INSERTED\r\n");
  });
  after_ms(timing_.network_ready_ms, [this] {
    send("\r\nCall Ready\r\n");
    if (!settings_.sim_present) return;
    send("\r\nSMS Ready\r\n");
    sms_ready_ = true;
  });
}

// The state of a module just switched on: defaults of every setting, and the
// search for the network begins.
void GsmModule::come_up(bool with_reports) {
  power_ = ModemPower::On;
  echo_ = settings_.echo;
  text_mode_ = false;
  creg_mode_ = 0;
  cgreg_mode_ = 0;
  sms_ready_ = !with_reports && settings_.sim_present;
  busy_ = false;
  line_.clear();
  input_.clear();
  input_pos_ = 0;
  call_active_ = false;
  entering_message_ = false;
  registration_ = 0;
  if (!settings_.sim_present) return;
  uint64_t generation = ++registration_generation_;
  if (timing_.registration_ms == 0) {
    change_registration(settings_.registration);
    return;
  }
  change_registration(2);
  after_ms(timing_.registration_ms, [this, generation] {
    if (generation == registration_generation_) change_registration(settings_.registration);
  });
}

void GsmModule::power_down(bool with_report) {
  ++power_generation_;
  events_.clear();
  power_ = ModemPower::Off;
  busy_ = false;
  input_.clear();
  input_pos_ = 0;
  line_.clear();
  call_active_ = false;
  entering_message_ = false;
  sms_ready_ = false;
  registration_ = 0;
  reports_before_answer_.clear();
  // What is already in the transmitter still goes out.
  if (with_report) send("\r\nNORMAL POWER DOWN\r\n");
}

// ---- input ----

void GsmModule::process_input() {
  while (!busy_ && input_pos_ < input_.size()) {
    char byte = input_[input_pos_++];
    if (entering_message_) {
      take_message_byte(byte);
    } else {
      take_command_byte(byte);
    }
  }
  if (input_pos_ == input_.size()) {
    input_.clear();
    input_pos_ = 0;
  }
}

void GsmModule::take_command_byte(char byte) {
  if (byte == LF) return;  // a line ends at CR; the LF after it is no part of the next
  if (byte == CR) {
    if (echo_) send(std::string(1, CR));
    end_command_line();
    return;
  }
  if (byte == BACKSPACE) {
    if (line_.empty()) return;
    line_.pop_back();
    if (echo_) send(std::string(1, BACKSPACE));
    return;
  }
  if (line_.size() >= LINE_LIMIT) return;
  line_ += byte;
  if (echo_) send(std::string(1, byte));
}

void GsmModule::end_command_line() {
  std::string line = std::move(line_);
  line_.clear();
  busy_ = true;
  after_ms(timing_.answer_ms, [this, line] {
    busy_ = false;
    execute(line);
    // A command that holds the module (a send, a refused call) finishes later.
    if (!busy_) process_input();
  });
}

void GsmModule::finish_command() {
  busy_ = false;
  process_input();
}

void GsmModule::execute(const std::string& line) {
  bool is_command = line.size() >= 2 && std::toupper(static_cast<unsigned char>(line[0])) == 'A' &&
                    std::toupper(static_cast<unsigned char>(line[1])) == 'T';
  // Scripted rules for the same line are used in turn; the last one stays.
  std::vector<size_t> rules;
  for (size_t i = 0; i < settings_.script.size(); ++i) {
    if (settings_.script[i].command == line) rules.push_back(i);
  }
  bool scripted = !rules.empty();
  size_t chosen = scripted ? rules[std::min(script_uses_[line], rules.size() - 1)] : 0;
  if (!scripted && !is_command) return;  // not for the module: only echoed
  for (const std::string& report : reports_before_answer_) send("\r\n" + report + "\r\n");
  reports_before_answer_.clear();
  if (scripted) {
    ++script_uses_[line];
    send(settings_.script[chosen].reply);
    return;
  }
  dispatch(upper_outside_quotes(line.substr(2)));
}

// ---- answers ----

void GsmModule::info(const std::string& text) { send("\r\n" + text + "\r\n"); }
void GsmModule::ok() { send("\r\nOK\r\n"); }
void GsmModule::error() { send("\r\nERROR\r\n"); }
void GsmModule::cms_error(int code) { info("+CMS ERROR: " + std::to_string(code)); }
void GsmModule::cme_error(int code) { info("+CME ERROR: " + std::to_string(code)); }

void GsmModule::answer(const std::string& text) {
  info(text);
  ok();
}

// ---- command dispatch ----

void GsmModule::dispatch(const std::string& body) {
  if (body.empty()) {
    ok();
    return;
  }
  if (body[0] != '+') {
    dispatch_basic(body);
    return;
  }
  size_t end = body.find_first_of("?=");
  std::string name = body.substr(0, end);
  Form form = Form::Exec;
  std::string args;
  if (end != std::string::npos) {
    std::string rest = body.substr(end);
    if (rest == "?") {
      form = Form::Read;
    } else if (rest == "=?") {
      form = Form::Test;
    } else if (rest[0] == '=') {
      form = Form::Set;
      args = rest.substr(1);
    } else {
      error();
      return;
    }
  }
  // Never destroyed: the module's thread may still take a command while
  // the process exits.
  static const auto* commands = new const std::map<std::string, Handler>{
      {"+CGMR", &GsmModule::cmd_cgmr},   {"+CGMI", &GsmModule::cmd_cgmi},
      {"+CGMM", &GsmModule::cmd_cgmm},   {"+CGSN", &GsmModule::cmd_cgsn},
      {"+CPIN", &GsmModule::cmd_cpin},   {"+CSQ", &GsmModule::cmd_csq},
      {"+CFUN", &GsmModule::cmd_cfun},   {"+CREG", &GsmModule::cmd_creg},
      {"+CGREG", &GsmModule::cmd_cgreg}, {"+CGATT", &GsmModule::cmd_cgatt},
      {"+CGACT", &GsmModule::cmd_cgact}, {"+COPS", &GsmModule::cmd_cops},
      {"+CHUP", &GsmModule::cmd_chup},   {"+CMGF", &GsmModule::cmd_cmgf},
      {"+CMGS", &GsmModule::cmd_cmgs},   {"+CPMS", &GsmModule::cmd_cpms},
      {"+CMGR", &GsmModule::cmd_cmgr},   {"+CMGL", &GsmModule::cmd_cmgl},
      {"+CMGD", &GsmModule::cmd_cmgd},
  };
  auto found = commands->find(name);
  if (found == commands->end()) {
    error();
    return;
  }
  (this->*found->second)(form, args);
}

// Basic commands: a letter and what follows it.
void GsmModule::dispatch_basic(const std::string& body) {
  char letter = body[0];
  std::string rest = body.substr(1);
  if (letter == 'D') {
    dial(rest);
  } else if (letter == 'E' && (rest.empty() || rest == "0" || rest == "1")) {
    echo_ = rest == "1";
    ok();
  } else if (letter == 'I' && (rest.empty() || rest == "0")) {
    answer(IDENTITY);
  } else if (letter == 'H' && (rest.empty() || rest == "0")) {
    hang_up();
  } else if (letter == 'Z' && (rest.empty() || rest == "0")) {
    echo_ = settings_.echo;
    ok();
  } else {
    error();
  }
}

// ---- identity ----

void GsmModule::cmd_identity(Form form, const std::string& text) {
  if (form == Form::Exec) {
    answer(text);
  } else if (form == Form::Test) {
    ok();
  } else {
    error();
  }
}

void GsmModule::cmd_cgmr(Form form, const std::string&) { cmd_identity(form, REVISION); }
void GsmModule::cmd_cgmi(Form form, const std::string&) { cmd_identity(form, MANUFACTURER); }
void GsmModule::cmd_cgmm(Form form, const std::string&) { cmd_identity(form, MODEL); }
void GsmModule::cmd_cgsn(Form form, const std::string&) { cmd_identity(form, SERIAL_NUMBER); }

// ---- SIM, signal, functionality ----

void GsmModule::cmd_cpin(Form form, const std::string&) {
  if (form == Form::Test) {
    ok();
  } else if (form != Form::Read) {
    error();
  } else if (!settings_.sim_present) {
    cme_error(CME_SIM_NOT_INSERTED);
  } else {
    answer("+CPIN: READY");
  }
}

void GsmModule::cmd_csq(Form form, const std::string&) {
  if (form == Form::Exec) {
    answer("+CSQ: " + std::to_string(settings_.signal_rssi) + "," +
           std::to_string(settings_.signal_ber));
  } else if (form == Form::Test) {
    answer("+CSQ: (0-31,99),(0-7,99)");
  } else {
    error();
  }
}

void GsmModule::cmd_cfun(Form form, const std::string& args) {
  if (form == Form::Read) {
    answer("+CFUN: 1");
  } else if (form == Form::Test) {
    answer("+CFUN: (0,1,4),(0,1)");
  } else if (form == Form::Set && (args == "1" || args == "1,0")) {
    ok();
  } else {
    error();
  }
}

// ---- network registration ----

bool GsmModule::registered() const { return registration_ == 1 || registration_ == 5; }

std::string GsmModule::registration_answer(const char* name, int mode) const {
  std::string text = std::string(name) + ": " + std::to_string(mode) + "," +
                     std::to_string(registration_);
  if (mode == 2 && registered()) text += LOCATION;
  return text;
}

std::string GsmModule::registration_report(const char* name, int mode) const {
  std::string text = std::string(name) + ": " + std::to_string(registration_);
  if (mode == 2 && registered()) text += LOCATION;
  return text;
}

void GsmModule::change_registration(int state) {
  if (state == registration_) return;
  registration_ = state;
  if (power_ != ModemPower::On) return;
  if (creg_mode_ > 0) info(registration_report("+CREG", creg_mode_));
  if (cgreg_mode_ > 0) info(registration_report("+CGREG", cgreg_mode_));
}

void GsmModule::set_report_mode(int& mode, Form form, const std::string& args, const char* name) {
  int value = 0;
  if (form == Form::Read) {
    answer(registration_answer(name, mode));
  } else if (form == Form::Test) {
    answer(std::string(name) + ": (0-2)");
  } else if (form == Form::Exec) {
    mode = 0;
    ok();
  } else if (parse_int(args, value) && value <= 2) {
    mode = value;
    ok();
  } else {
    error();
  }
}

void GsmModule::cmd_creg(Form form, const std::string& args) {
  set_report_mode(creg_mode_, form, args, "+CREG");
}

void GsmModule::cmd_cgreg(Form form, const std::string& args) {
  set_report_mode(cgreg_mode_, form, args, "+CGREG");
}

void GsmModule::cmd_cgatt(Form form, const std::string& args) {
  if (form == Form::Read) {
    answer(std::string("+CGATT: ") + (registered() ? "1" : "0"));
  } else if (form == Form::Test) {
    answer("+CGATT: (0,1)");
  } else if (form == Form::Set && (args == "0" || args == "1")) {
    ok();
  } else {
    error();
  }
}

void GsmModule::cmd_cgact(Form form, const std::string&) {
  if (form == Form::Read) {
    answer("+CGACT: 1,0");
  } else if (form == Form::Test) {
    answer("+CGACT: (0,1)");
  } else {
    error();
  }
}

void GsmModule::cmd_cops(Form form, const std::string&) {
  if (form == Form::Read) {
    answer(registered() ? std::string("+COPS: 0,0,\"") + OPERATOR + "\"" : std::string("+COPS: 0"));
  } else if (form == Form::Test) {
    answer(std::string("+COPS: (2,\"") + OPERATOR + "\",\"" + OPERATOR + "\",\"00101\"),,(0-4),(0-2)");
  } else {
    error();
  }
}

// ---- state and control ----

ModemPower GsmModule::power() {
  std::lock_guard<std::mutex> hold(lock_);
  advance(clock_());
  return power_;
}

void GsmModule::set_power(bool on) {
  std::lock_guard<std::mutex> hold(lock_);
  advance(clock_());
  if (on) {
    ++power_generation_;
    events_.clear();
    come_up(false);
  } else {
    power_down(false);
  }
  wake();
}

bool GsmModule::echo() {
  std::lock_guard<std::mutex> hold(lock_);
  advance(clock_());
  return echo_;
}

bool GsmModule::sms_ready() {
  std::lock_guard<std::mutex> hold(lock_);
  advance(clock_());
  return sms_ready_;
}

bool GsmModule::text_mode() {
  std::lock_guard<std::mutex> hold(lock_);
  advance(clock_());
  return text_mode_;
}

int GsmModule::registration() {
  std::lock_guard<std::mutex> hold(lock_);
  advance(clock_());
  return registration_;
}

void GsmModule::set_registration(int state) {
  std::lock_guard<std::mutex> hold(lock_);
  advance(clock_());
  settings_.registration = state;
  ++registration_generation_;
  change_registration(state);
  wake();
}

void GsmModule::set_signal(int rssi, int ber) {
  std::lock_guard<std::mutex> hold(lock_);
  settings_.signal_rssi = rssi;
  settings_.signal_ber = ber;
}

void GsmModule::set_sim_present(bool present) {
  std::lock_guard<std::mutex> hold(lock_);
  settings_.sim_present = present;
}

void GsmModule::queue_report(const std::string& text) {
  std::lock_guard<std::mutex> hold(lock_);
  advance(clock_());
  if (power_ == ModemPower::On) info(text);
  wake();
}

void GsmModule::report_before_next_answer(const std::string& text) {
  std::lock_guard<std::mutex> hold(lock_);
  reports_before_answer_.push_back(text);
}

std::string GsmModule::received() {
  std::lock_guard<std::mutex> hold(lock_);
  return received_;
}

void GsmModule::clear_received() {
  std::lock_guard<std::mutex> hold(lock_);
  received_.clear();
}

void GsmModule::set_burst(bool burst) {
  std::lock_guard<std::mutex> hold(lock_);
  timing_.byte_ns = burst ? 0 : ModemTiming().byte_ns;
  wake();
}

ModemTiming GsmModule::timing() {
  std::lock_guard<std::mutex> hold(lock_);
  return timing_;
}

void GsmModule::set_timing(const ModemTiming& timing) {
  std::lock_guard<std::mutex> hold(lock_);
  timing_ = timing;
  wake();
}

void GsmModule::add_script_rule(const std::string& command, const std::string& reply) {
  std::lock_guard<std::mutex> hold(lock_);
  settings_.script.push_back({command, reply});
}

void GsmModule::clear_script() {
  std::lock_guard<std::mutex> hold(lock_);
  settings_.script.clear();
  script_uses_.clear();
}

}  // namespace hwsim
