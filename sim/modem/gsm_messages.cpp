// The virtual GSM module's voice calls and text messages: dialling and
// hanging up, the message prompt and sending, and the SIM message store.
#include <cctype>
#include <cstdlib>

#include "sim/modem/gsm_module.h"

namespace hwsim {
namespace {

// Answers the voice call and text message commands of a simulated module and lets its surroundings
// steer the outcome. A command either answers at once or sets busy_ and schedules its result, and
// the scheduled step then calls finish_command. Sending a message takes three stages: cmd_cmgs
// opens the prompt, take_message_byte collects the text until Ctrl-Z or ESC, and send_message
// reports the result after a delay. Received messages sit in store_ under indexes from 1 to
// SMS_CAPACITY. The state and control methods at the end take lock_ themselves, which the command
// handlers do not.
constexpr char CTRL_Z = 26;               // ends a message: send it
constexpr char ESC = 27;                  // ends a message: drop it
constexpr char CR = '\r';
constexpr size_t MESSAGE_LIMIT = 4096;    // bytes of text kept; the rest is dropped
constexpr char PROMPT[] = "\r\n> ";

// Message service errors.
constexpr int CMS_OPERATION_NOT_ALLOWED = 302;
constexpr int CMS_OPERATION_NOT_SUPPORTED = 303;
constexpr int CMS_INVALID_INDEX = 321;
constexpr int CMS_UNKNOWN_ERROR = 500;

// The quotes are part of the value because cmd_cpms compares it with raw arguments, whose quotes
// are still on.
const char* const STORAGE = "\"SM\"";

const char* status_text(bool read) { return read ? "REC READ" : "REC UNREAD"; }

// Six digits at most keep the value within 999999, so atoi cannot overflow. Signs and spaces are
// refused; value is untouched on failure.
bool parse_index(const std::string& text, int& value) {
  if (text.empty() || text.size() > 6) return false;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  value = std::atoi(text.c_str());
  return true;
}

// A quoted argument at the start of text; what follows it lands in rest.
bool parse_quoted(const std::string& text, std::string& value, std::string& rest) {
  if (text.empty() || text[0] != '"') return false;
  size_t close = text.find('"', 1);
  if (close == std::string::npos) return false;
  value = text.substr(1, close - 1);
  rest = text.substr(close + 1);
  return true;
}

// Gives at least one part, even for an empty text, so callers may read parts[0] unchecked. Empty
// fields are kept: "1,,3" gives three parts. For the last part end - start is huge, and substr
// cuts it to what is left.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// toupper is undefined for negative values other than EOF, hence the cast to unsigned char.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// ---- voice calls ----

void GsmModule::dial(const std::string& target) {
  bool voice = !target.empty() && target.back() == ';';
  std::string number = voice ? target.substr(0, target.size() - 1) : target;
  if (number.empty() || call_active_) {
    error();
    return;
  }
  dialled_ = number;
  CallOutcome outcome = settings_.call;
  // This comes after the setting is read, so it overrides even CallOutcome::Error and
  // CallOutcome::Ok.
  if (!voice || !registered()) outcome = CallOutcome::NoCarrier;
  const char* result = nullptr;
  switch (outcome) {
    case CallOutcome::Ok:
      call_active_ = true;
      ok();
      return;
    case CallOutcome::Error:
      error();
      return;
    case CallOutcome::Busy:
      result = "BUSY";
      break;
    case CallOutcome::NoCarrier:
      result = "NO CARRIER";
      break;
    case CallOutcome::NoAnswer:
      result = "NO ANSWER";
      break;
  }
  // The network takes its time to refuse a call; the module waits for it.
  busy_ = true;
  // Capturing the bare pointer is sound because result points to a string literal, which outlives
  // the delay.
  after_ms(timing_.call_fail_ms, [this, result] {
    info(result);
    finish_command();
  });
}

// Answers OK whether or not a call was up.
void GsmModule::hang_up() {
  call_active_ = false;
  ok();
}

void GsmModule::cmd_chup(Form form, const std::string&) {
  if (form == Form::Exec) {
    hang_up();
  } else if (form == Form::Test) {
    ok();
  } else {
    error();
  }
}

// ---- sending a message ----

// Message commands wait for SMS Ready, as on real modules.
bool GsmModule::sms_usable() {
  if (sms_ready_) return true;
  error();
  return false;
}

void GsmModule::cmd_cmgf(Form form, const std::string& args) {
  if (!sms_usable()) return;
  if (form == Form::Read) {
    answer(std::string("+CMGF: ") + (text_mode_ ? "1" : "0"));
  } else if (form == Form::Test) {
    answer("+CMGF: (0,1)");
  } else if (form == Form::Set && (args == "0" || args == "1")) {
    text_mode_ = args == "1";
    ok();
  } else {
    error();
  }
}

void GsmModule::cmd_cmgs(Form form, const std::string& args) {
  if (!sms_usable()) return;
  std::string number, rest;
  if (form != Form::Set) {
    error();
  } else if (!text_mode_) {
    // The mode is checked before the arguments, so outside text mode even a malformed number gets
    // this error.
    cms_error(CMS_OPERATION_NOT_SUPPORTED);  // PDU mode is not modelled
  } else if (!parse_quoted(args, number, rest) || number.empty()) {
    error();
  } else {
    entering_message_ = true;
    message_number_ = number;
    // Text from an earlier message, sent or dropped, is still here until this clears it.
    message_text_.clear();
    // No result code yet: the command stays open until Ctrl-Z or ESC ends the text.
    send(PROMPT);
  }
}

// Ending the entry clears entering_message_ at once, but the result waits for a timer with busy_
// set. Ctrl-Z and ESC are neither stored nor echoed.
void GsmModule::take_message_byte(char byte) {
  if (byte == CTRL_Z) {
    entering_message_ = false;
    busy_ = true;
    after_ms(timing_.sms_send_ms, [this] { send_message(); });
  } else if (byte == ESC) {
    entering_message_ = false;
    busy_ = true;
    after_ms(timing_.answer_ms, [this] {
      ok();
      finish_command();
    });
  } else if (byte == '\n' && message_text_.empty()) {
    // The LF that ended the AT+CMGS line is no part of the text.
  } else {
    // Bytes past the limit are dropped but still echoed. A CR is kept in the text as well as
    // bringing a new prompt, so an LF after it is no longer leading and is stored too, though not
    // echoed.
    if (message_text_.size() < MESSAGE_LIMIT) message_text_ += byte;
    if (byte == CR) {
      send(PROMPT);
    } else if (echo_ && byte != '\n') {
      send(std::string(1, byte));
    }
  }
}

// Registration and sms_send_ok are looked at now, after the delay, so a change made since Ctrl-Z
// still counts. A failed send uses up no reference number.
void GsmModule::send_message() {
  if (settings_.sms_send_ok && registered()) {
    int reference = ++message_reference_;
    sent_.push_back({reference, message_number_, message_text_});
    info("+CMGS: " + std::to_string(reference));
    ok();
  } else {
    cms_error(CMS_UNKNOWN_ERROR);
  }
  finish_command();
}

// ---- the SIM message store ----

StoredSms* GsmModule::stored(int index) {
  auto found = store_.find(index);
  return found == store_.end() ? nullptr : &found->second;
}

void GsmModule::cmd_cpms(Form form, const std::string& args) {
  if (!sms_usable()) return;
  std::string used = std::to_string(store_.size());
  std::string total = std::to_string(SMS_CAPACITY);
  std::string counts = used + "," + total;
  if (form == Form::Read) {
    answer(std::string("+CPMS: ") + STORAGE + "," + counts + "," + STORAGE + "," + counts + "," +
           STORAGE + "," + counts);
    return;
  }
  if (form == Form::Test) {
    answer(std::string("+CPMS: (") + STORAGE + "),(" + STORAGE + "),(" + STORAGE + ")");
    return;
  }
  std::vector<std::string> memories = split(args, ',');
  if (form != Form::Set || memories.size() > 3) {
    error();
    return;
  }
  // Every memory named must be the SIM store. Empty arguments split into one empty name, which is
  // refused here as well.
  for (const std::string& memory : memories) {
    if (memory != STORAGE) {
      cms_error(CMS_OPERATION_NOT_ALLOWED);
      return;
    }
  }
  answer("+CPMS: " + counts + "," + counts + "," + counts);
}

void GsmModule::cmd_cmgr(Form form, const std::string& args) {
  if (!sms_usable()) return;
  int index = 0;
  if (form == Form::Test) {
    ok();
  } else if (form != Form::Set || !parse_index(args, index)) {
    error();
  } else if (!text_mode_) {
    cms_error(CMS_OPERATION_NOT_SUPPORTED);
  } else if (index < 1 || index > SMS_CAPACITY) {
    cms_error(CMS_INVALID_INDEX);
  } else if (StoredSms* message = stored(index)) {
    // The status goes out before the message is marked read, so the first reading shows REC UNREAD
    // and later ones REC READ.
    send(std::string("\r\n+CMGR: \"") + status_text(message->read) + "\",\"" + message->sender +
         "\",\"\",\"" + message->timestamp + "\"\r\n" + message->text + "\r\n");
    message->read = true;
    ok();
  } else {
    ok();  // an empty index
  }
}

void GsmModule::cmd_cmgl(Form form, const std::string& args) {
  if (!sms_usable()) return;
  // The default stands for a command without arguments; parse_quoted overwrites it when there is
  // one.
  std::string status = "REC UNREAD", rest;
  if (form == Form::Test) {
    answer("+CMGL: (\"REC UNREAD\",\"REC READ\",\"STO UNSENT\",\"STO SENT\",\"ALL\")");
    return;
  }
  if (form == Form::Read || (form == Form::Set && (!parse_quoted(args, status, rest) || !rest.empty()))) {
    error();
    return;
  }
  status = upper(status);
  // The two STO statuses are accepted but match nothing, as status_text gives only the REC ones,
  // so they list nothing and answer OK.
  if (status != "ALL" && status != "REC UNREAD" && status != "REC READ" && status != "STO UNSENT" &&
      status != "STO SENT") {
    error();
    return;
  }
  if (!text_mode_) {
    cms_error(CMS_OPERATION_NOT_SUPPORTED);
    return;
  }
  std::string list;
  for (auto& [index, message] : store_) {
    if (status != "ALL" && status != status_text(message.read)) continue;
    list += "+CMGL: " + std::to_string(index) + ",\"" + status_text(message.read) + "\",\"" +
            message.sender + "\",\"\",\"" + message.timestamp + "\"\r\n" + message.text + "\r\n";
    // Must follow both the filter and the line above, which use the old state. A second listing of
    // REC UNREAD then leaves these messages out.
    message.read = true;
  }
  if (!list.empty()) send("\r\n" + list);
  ok();
}

void GsmModule::cmd_cmgd(Form form, const std::string& args) {
  if (!sms_usable()) return;
  if (form == Form::Test) {
    answer("+CMGD: (1-" + std::to_string(SMS_CAPACITY) + "),(0-4)");
    return;
  }
  std::vector<std::string> parts = split(args, ',');
  int index = 0, flag = 0;
  if (form != Form::Set || parts.size() > 2 || !parse_index(parts[0], index) ||
      (parts.size() == 2 && (!parse_index(parts[1], flag) || flag > 4))) {
    error();
    return;
  }
  // The index must be in range even with flags 1 to 4, which do not otherwise use it. Deleting an
  // empty index is no error.
  if (index < 1 || index > SMS_CAPACITY) {
    cms_error(CMS_INVALID_INDEX);
    return;
  }
  // Flag 0 deletes the one index; 1 to 3 every read message (there are no
  // stored outgoing ones); 4 every message.
  if (flag == 0) {
    store_.erase(index);
  } else {
    for (auto it = store_.begin(); it != store_.end();) {
      // erase returns the entry after the one removed; stepping from the erased iterator would be
      // invalid.
      it = (flag == 4 || it->second.read) ? store_.erase(it) : std::next(it);
    }
  }
  ok();
}

// ---- state and control ----

void GsmModule::set_call_outcome(CallOutcome outcome) {
  std::lock_guard<std::mutex> hold(lock_);
  settings_.call = outcome;
}

bool GsmModule::call_active() {
  std::lock_guard<std::mutex> hold(lock_);
  advance(clock_());
  return call_active_;
}

// The last number dial accepted, kept after a refused call and after hanging up.
std::string GsmModule::dialled() {
  std::lock_guard<std::mutex> hold(lock_);
  return dialled_;
}

// Ends the call from the far side: the host sees NO CARRIER only if a call was up.
void GsmModule::hang_up_remote() {
  std::lock_guard<std::mutex> hold(lock_);
  advance(clock_());
  if (call_active_) {
    call_active_ = false;
    info("NO CARRIER");
  }
  wake();
}

void GsmModule::set_sms_send_ok(bool ok) {
  std::lock_guard<std::mutex> hold(lock_);
  settings_.sms_send_ok = ok;
}

std::vector<SentSms> GsmModule::sent_sms() {
  std::lock_guard<std::mutex> hold(lock_);
  advance(clock_());
  return sent_;
}

// Takes the lowest free index, so with 1 and 3 in use the message gets 2. Returns 0, which is no
// valid index, when the store is full and the message is dropped.
int GsmModule::deliver_sms(const std::string& sender, const std::string& timestamp,
                           const std::string& text) {
  std::lock_guard<std::mutex> hold(lock_);
  advance(clock_());
  for (int index = 1; index <= SMS_CAPACITY; ++index) {
    if (store_.count(index)) continue;
    store_[index] = {index, false, sender, timestamp, text};
    // The message is stored in any case; only the notice to the host depends on the module being
    // on and ready for messages.
    if (power_ == ModemPower::On && sms_ready_) info("+CMTI: \"SM\"," + std::to_string(index));
    wake();
    return index;
  }
  return 0;
}

std::vector<StoredSms> GsmModule::sms_store() {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<StoredSms> messages;
  for (const auto& [index, message] : store_) messages.push_back(message);
  return messages;
}

}  // namespace hwsim
