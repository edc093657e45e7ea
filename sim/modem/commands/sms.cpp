// Short message commands of 3GPP TS 27.005 in text mode and in PDU mode:
// the service (+CSMS, +CSCA, +CSDH, +CSMP, +CNMI, +CNMA), the store (+CPMS,
// +CMGR, +CMGL, +CMGD, +CMGW) and sending (+CMGF, +CMGS). The SIM store holds
// the messages received and those the host wrote; in PDU mode they are read
// as the SMS-DELIVER and SMS-SUBMIT PDUs of TS 23.040 (service centre
// address first, as real modules send them), in text mode as their fields,
// and both read the same messages. The family is one file,
// longer than most, because its commands share those two views of a message.
#include "sim/modem/sms/gsm_alphabet.h"
#include "sim/modem/at/core.h"
#include "sim/modem/sms/pdu_codec.h"

namespace hwsim {
namespace {

const char STORAGE[] = "\"SM\"";
constexpr int TYPE_INTERNATIONAL = 145;
constexpr int TYPE_UNKNOWN = 129;
constexpr int DELIVER_FIRST_OCTET = 4;  // SMS-DELIVER, no more messages waiting
constexpr int STATUS_REPORT_REQUESTED = 0x20;  // TP-SRR in a SUBMIT's first octet (+CSMP <fo>)
constexpr int MOST_TPDU_OCTETS = 164;   // an SMS-SUBMIT with the longest address and validity
constexpr int STATUS_ALL = 4;

// Message status (<stat>), numeric in PDU mode and as words in text mode.
const char* const STATUS_NAMES[] = {"REC UNREAD", "REC READ", "STO UNSENT", "STO SENT", "ALL"};
int status_of(const StoredSms& message) {
  if (message.outgoing) return message.sent ? 3 : 2;
  return message.read ? 1 : 0;
}

int type_of(const std::string& number) {
  return !number.empty() && number[0] == '+' ? TYPE_INTERNATIONAL : TYPE_UNKNOWN;
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

pdu::Deliver deliver_of(const ModemCore& m, const StoredSms& message) {
  pdu::Deliver d;
  d.smsc = m.service_centre;
  d.sender = message.sender;
  d.timestamp = message.timestamp;
  d.ud.coding = message.coding;
  d.ud.text = message.text;
  d.ud.concat = message.concat;
  // Bits 7..4 0001: the message class in bits 1..0.
  constexpr int CLASS_GROUP = 0x10;
  if (message.message_class >= 0) d.coding_scheme = CLASS_GROUP | pdu::plain_coding_scheme(message.coding) | message.message_class;
  return d;
}

pdu::StatusReport report_of(const ModemCore& m, const StoredSms& message) {
  pdu::StatusReport r;
  r.smsc = m.service_centre;
  r.reference = message.report_reference;
  r.recipient = message.sender;
  r.service_time = message.timestamp;
  r.discharge_time = message.discharge_time;
  r.status = message.report_status;
  return r;
}

// A status report's fields in text mode: <fo>,<mr>,<ra>,<tora>,<scts>,<dt>,<st>.
std::string report_fields(const ModemCore& m, const StoredSms& message) {
  return std::to_string(pdu::STATUS_REPORT_FIRST_OCTET) + "," + std::to_string(message.report_reference) + "," +
         quoted(m.to_host(message.sender)) + "," + std::to_string(type_of(message.sender)) + "," +
         quoted(message.timestamp) + "," + quoted(message.discharge_time) + "," +
         std::to_string(message.report_status);
}

// The PDU in hex and the length that goes with it: the octets after the
// service centre's address.
std::string pdu_of(const ModemCore& m, const StoredSms& message, int& length) {
  std::string octets;
  if (message.report) {
    octets = pdu::encode_status_report(report_of(m, message));
  } else if (message.outgoing && !message.tpdu.empty()) {
    octets = pdu::encode_smsc(m.service_centre) + message.tpdu;  // the module's centre first
  } else if (message.outgoing) {
    pdu::Submit s;
    s.smsc = m.service_centre;
    s.destination = message.sender;
    s.validity_format = (m.at.fo >> 3) & 3;
    if (s.validity_format == 2) s.validity = std::string(1, static_cast<char>(m.at.vp));
    s.ud = deliver_of(m, message).ud;
    octets = pdu::encode_submit(s);
  } else {
    octets = pdu::encode_deliver(deliver_of(m, message));
  }
  length = static_cast<int>(octets.size() - pdu::smsc_octets(octets));
  return gsm::to_hex(octets);
}

// A message's text on the host's side: 8-bit data in hex, text in the
// host's character set.
std::string text_of(const ModemCore& m, const StoredSms& message) {
  return message.coding == pdu::Coding::Data8 ? gsm::to_hex(message.text) : m.to_host(message.text);
}

int characters(const StoredSms& message) {
  return message.coding == pdu::Coding::Data8 ? static_cast<int>(message.text.size())
                                              : static_cast<int>(gsm::utf8_decode(message.text).size());
}

// +CSDH=1 adds the header fields: for +CMGR and +CMT <tooa>,<fo>,<pid>,
// <dcs>,<sca>,<tosca>,<length>; for +CMGL <tooa>,<length>.
// An outgoing one has <toda>,<fo>,<pid>,<dcs>,<vp> there instead.
std::string full_header(const ModemCore& m, const StoredSms& message) {
  int fo = (message.outgoing ? m.at.fo : DELIVER_FIRST_OCTET) | (message.concat.total ? 0x40 : 0);
  std::string validity = message.outgoing ? "," + std::to_string(m.at.vp) : "";
  return "," + std::to_string(type_of(message.sender)) + "," + std::to_string(fo) + ",0," +
         std::to_string(pdu::plain_coding_scheme(message.coding)) + validity + "," +
         quoted(m.to_host(m.service_centre)) + "," + std::to_string(type_of(m.service_centre)) + "," +
         std::to_string(characters(message));
}

// <oa>,<alpha>,<scts> of a received message; <da>,<alpha> of an outgoing one.
std::string text_header(const ModemCore& m, const StoredSms& message) {
  std::string head = quoted(m.to_host(message.sender)) + ",\"\"";
  return message.outgoing ? head : head + "," + quoted(message.timestamp);
}

Result sms_refusal(ModemCore& m) {
  Result refusal;
  return m.sim_usable(refusal, true) ? Result::ok() : refusal;
}

bool usable(ModemCore& m, Result& refusal) {
  refusal = sms_refusal(m);
  return refusal.kind == Result::Kind::Ok;
}

// A setting of numbers separated by commas, each within its range; empty
// ones keep their value.
bool set_numbers(const std::string& args, std::vector<int*> fields, const std::vector<int>& most) {
  std::vector<std::string> parts = split_arguments(args);
  if (parts.size() > fields.size()) return false;
  std::vector<int> values;
  for (size_t i = 0; i < parts.size(); ++i) {
    int value = *fields[i];
    if (!parts[i].empty() && (!parse_number(parts[i], value) || value > most[i])) return false;
    values.push_back(value);
  }
  for (size_t i = 0; i < values.size(); ++i) *fields[i] = values[i];
  return true;
}

Result message_format(ModemCore& m, const Command& c) {
  Result refusal;
  if (!usable(m, refusal)) return refusal;
  switch (c.form) {
    case Form::Read: m.info(std::string("+CMGF: ") + (m.at.text_mode ? "1" : "0")); return Result::ok();
    case Form::Test: m.info("+CMGF: (0,1)"); return Result::ok();
    case Form::Exec: m.at.text_mode = false; return Result::ok();
    case Form::Set:
      if (c.args != "0" && c.args != "1") return Result::error();
      m.at.text_mode = c.args == "1";
      return Result::ok();
  }
  return Result::error();
}

Result message_service(ModemCore& m, const Command& c) {
  if (c.form == Form::Read) {
    m.info("+CSMS: " + std::to_string(m.at.csms) + ",1,1,1");
  } else if (c.form == Form::Test) {
    m.info("+CSMS: (0,1)");
  } else if (c.form == Form::Set && (c.args == "0" || c.args == "1")) {
    m.at.csms = c.args[0] - '0';
    m.info("+CSMS: 1,1,1");
  } else {
    return Result::error();
  }
  return Result::ok();
}

Result service_centre(ModemCore& m, const Command& c) {
  Result refusal;
  if (!usable(m, refusal)) return refusal;
  if (c.form == Form::Read) {
    m.info("+CSCA: " + quoted(m.to_host(m.service_centre)) + "," + std::to_string(type_of(m.service_centre)));
    return Result::ok();
  }
  if (c.form == Form::Test) return Result::ok();
  std::vector<std::string> args = split_arguments(c.args);
  std::string number, text;
  int type = 0;
  if (c.form != Form::Set || args.size() > 2 || !unquote(args[0], text) || !m.from_host(text, number) ||
      (args.size() == 2 && (!parse_number(args[1], type) || type > 255))) {
    return Result::error();
  }
  for (size_t i = 0; i < number.size(); ++i) {
    if (!(std::isdigit(static_cast<unsigned char>(number[i])) || (i == 0 && number[i] == '+'))) {
      return Result::cms(CMS_INVALID_TEXT_PARAMETER);
    }
  }
  if (number.size() > 21) return Result::cms(CMS_INVALID_TEXT_PARAMETER);
  if (type == TYPE_INTERNATIONAL && !number.empty() && number[0] != '+') number = "+" + number;
  m.service_centre = number;
  return Result::ok();
}

Result show_header(ModemCore& m, const Command& c) {
  switch (c.form) {
    case Form::Read: m.info(std::string("+CSDH: ") + (m.at.show_header ? "1" : "0")); return Result::ok();
    case Form::Test: m.info("+CSDH: (0,1)"); return Result::ok();
    case Form::Exec: m.at.show_header = false; return Result::ok();
    case Form::Set:
      if (c.args != "0" && c.args != "1") return Result::error();
      m.at.show_header = c.args == "1";
      return Result::ok();
  }
  return Result::error();
}

Result text_parameters(ModemCore& m, const Command& c) {
  AtSettings& a = m.at;
  if (c.form == Form::Read) {
    m.info("+CSMP: " + std::to_string(a.fo) + "," + std::to_string(a.vp) + "," + std::to_string(a.pid) +
           "," + std::to_string(a.dcs));
    return Result::ok();
  }
  if (c.form == Form::Test) return Result::ok();
  pdu::Coding coding;
  int dcs = a.dcs;
  AtSettings before = a;
  if (c.form != Form::Set || !set_numbers(c.args, {&a.fo, &a.vp, &a.pid, &dcs}, {255, 255, 255, 255})) {
    return Result::error();
  }
  if (!pdu::coding_of(dcs, coding)) {
    a = before;
    return Result::cms(CMS_INVALID_TEXT_PARAMETER);
  }
  a.dcs = dcs;
  return Result::ok();
}

Result new_message_indications(ModemCore& m, const Command& c) {
  AtSettings& a = m.at;
  switch (c.form) {
    case Form::Read:
      m.info("+CNMI: " + std::to_string(a.cnmi_mode) + "," + std::to_string(a.cnmi_mt) + "," +
             std::to_string(a.cnmi_bm) + "," + std::to_string(a.cnmi_ds) + "," + std::to_string(a.cnmi_bfr));
      return Result::ok();
    case Form::Test:
      m.info("+CNMI: (0-3),(0-3),(0,2),(0-2),(0,1)");
      return Result::ok();
    case Form::Exec:
      return Result::ok();
    case Form::Set:
      if (!set_numbers(c.args, {&a.cnmi_mode, &a.cnmi_mt, &a.cnmi_bm, &a.cnmi_ds, &a.cnmi_bfr},
                       {3, 3, 3, 2, 1})) {
        return Result::error();
      }
      return Result::ok();
  }
  return Result::error();
}

// +CNMA: with +CSMS 1, the host acknowledges each +CMT and +CDS; with
// nothing to acknowledge it is refused.
Result acknowledge(ModemCore& m, const Command& c) {
  if (c.form == Form::Test) return Result::ok();
  if (c.form == Form::Read) return Result::error();
  if (m.at.csms != 1 || !m.ack_pending) return Result::cms(CMS_NO_ACK_EXPECTED);
  m.ack_pending = false;
  return Result::ok();
}

// +CMMS: keep the link to the centre open between messages (0 off, 1 until
// the next fails to come within a few seconds, 2 always). The network here
// has no link to keep, so only the setting is kept.
Result more_messages(ModemCore& m, const Command& c) {
  int value = 0;
  switch (c.form) {
    case Form::Read: m.info("+CMMS: " + std::to_string(m.at.cmms)); return Result::ok();
    case Form::Test: m.info("+CMMS: (0-2)"); return Result::ok();
    case Form::Exec: m.at.cmms = 0; return Result::ok();
    case Form::Set:
      if (!parse_number(c.args, value) || value > 2) return Result::error();
      m.at.cmms = value;
      return Result::ok();
  }
  return Result::error();
}

Result storage(ModemCore& m, const Command& c) {
  Result refusal;
  if (!usable(m, refusal)) return refusal;
  std::string counts = std::to_string(m.sim.messages().size()) + "," + std::to_string(SMS_CAPACITY);
  if (c.form == Form::Read) {
    m.info(std::string("+CPMS: ") + STORAGE + "," + counts + "," + STORAGE + "," + counts + "," + STORAGE +
           "," + counts);
    return Result::ok();
  }
  if (c.form == Form::Test) {
    m.info(std::string("+CPMS: (") + STORAGE + "),(" + STORAGE + "),(" + STORAGE + ")");
    return Result::ok();
  }
  std::vector<std::string> memories = split_arguments(c.args);
  if (c.form != Form::Set || memories.size() > 3) return Result::error();
  for (const std::string& memory : memories) {
    if (memory != STORAGE) return Result::cms(CMS_NOT_ALLOWED);
  }
  m.info("+CPMS: " + counts + "," + counts + "," + counts);
  return Result::ok();
}

Result read_message(ModemCore& m, const Command& c) {
  Result refusal;
  if (!usable(m, refusal)) return refusal;
  int index = 0;
  if (c.form == Form::Test) return Result::ok();
  if (c.form != Form::Set || !parse_number(c.args, index)) return Result::error();
  if (index < 1 || index > SMS_CAPACITY) return Result::cms(CMS_INVALID_INDEX);
  StoredSms* message = m.sim.message(index);
  if (!message) return Result::ok();  // an empty index
  if (m.at.text_mode && message->report) {
    m.info("+CMGR: " + quoted(STATUS_NAMES[status_of(*message)]) + "," + report_fields(m, *message));
  } else if (m.at.text_mode) {
    std::string header = "+CMGR: " + quoted(STATUS_NAMES[status_of(*message)]) + "," + text_header(m, *message);
    if (m.at.show_header) header += full_header(m, *message);
    m.info_lines({header, text_of(m, *message)});
  } else {
    int length = 0;
    std::string hex = pdu_of(m, *message, length);
    m.info_lines({"+CMGR: " + std::to_string(status_of(*message)) + ",," + std::to_string(length), hex});
  }
  message->read = true;
  return Result::ok();
}

Result list_messages(ModemCore& m, const Command& c) {
  Result refusal;
  if (!usable(m, refusal)) return refusal;
  bool text = m.at.text_mode;
  if (c.form == Form::Test) {
    m.info(text ? "+CMGL: (\"REC UNREAD\",\"REC READ\",\"STO UNSENT\",\"STO SENT\",\"ALL\")" : "+CMGL: (0-4)");
    return Result::ok();
  }
  if (c.form == Form::Read) return Result::error();
  int wanted = 0;
  if (c.form == Form::Set) {
    std::string name;
    wanted = -1;
    if (text && unquote(c.args, name)) {
      for (int i = 0; i <= STATUS_ALL; ++i) {
        if (upper_outside_quotes(name) == STATUS_NAMES[i]) wanted = i;
      }
    } else if (!text && parse_number(c.args, wanted) && wanted > STATUS_ALL) {
      wanted = -1;
    }
    if (wanted < 0) return Result::error();
  }
  std::vector<std::string> lines;
  for (auto& [index, message] : m.sim.messages()) {
    if (wanted != STATUS_ALL && wanted != status_of(message)) continue;
    if (text && message.report) {
      lines.push_back("+CMGL: " + std::to_string(index) + "," + quoted(STATUS_NAMES[status_of(message)]) + "," +
                      report_fields(m, message));
    } else if (text) {
      std::string header = "+CMGL: " + std::to_string(index) + "," + quoted(STATUS_NAMES[status_of(message)]) +
                           "," + text_header(m, message);
      if (m.at.show_header) {
        header += "," + std::to_string(type_of(message.sender)) + "," + std::to_string(characters(message));
      }
      lines.push_back(header);
      lines.push_back(text_of(m, message));
    } else {
      int length = 0;
      std::string hex = pdu_of(m, message, length);
      lines.push_back("+CMGL: " + std::to_string(index) + "," + std::to_string(status_of(message)) + ",," +
                      std::to_string(length));
      lines.push_back(hex);
    }
    message.read = true;
  }
  if (!lines.empty()) m.info_lines(lines);
  return Result::ok();
}

Result delete_message(ModemCore& m, const Command& c) {
  Result refusal;
  if (!usable(m, refusal)) return refusal;
  if (c.form == Form::Test) {
    m.info("+CMGD: (1-" + std::to_string(SMS_CAPACITY) + "),(0-4)");
    return Result::ok();
  }
  std::vector<std::string> parts = split_arguments(c.args);
  int index = 0, flag = 0;
  if (c.form != Form::Set || parts.size() > 2 || !parse_number(parts[0], index) ||
      (parts.size() == 2 && (!parse_number(parts[1], flag) || flag > 4))) {
    return Result::error();
  }
  // Flag 0 deletes the one index; 1 every read message; 2 those and the
  // sent ones; 3 those and the unsent ones too; 4 every message. With a flag
  // the index is not looked at.
  if (flag == 0 && (index < 1 || index > SMS_CAPACITY)) return Result::cms(CMS_INVALID_INDEX);
  auto& messages = m.sim.messages();
  if (flag == 0) {
    messages.erase(index);
  } else {
    for (auto it = messages.begin(); it != messages.end();) {
      int status = status_of(it->second);
      bool goes = status == 1 || flag == 4 || (flag >= 2 && status == 3) || (flag >= 3 && status == 2);
      it = goes ? messages.erase(it) : std::next(it);
    }
  }
  return Result::ok();
}

// AT+CMGS="<da>"[,<toda>] in text mode, AT+CMGS=<length> in PDU mode: the
// prompt, then the text or the PDU (see send_entered_message).
Result send_message(ModemCore& m, const Command& c) {
  Result refusal;
  if (!usable(m, refusal)) return refusal;
  if (c.form == Form::Test) return Result::ok();
  if (c.form != Form::Set) return Result::error();
  if (!m.registered()) return Result::cms(CMS_NO_NETWORK);  // no prompt: nothing could go
  std::vector<std::string> args = split_arguments(c.args);
  if (m.at.text_mode) {
    std::string number, text;
    int type = 0;
    if (args.size() > 2 || !unquote(args[0], text) || !m.from_host(text, number) || number.empty() ||
        (args.size() == 2 && !parse_number(args[1], type))) {
      return Result::error();
    }
    if (number.size() > 20 || number.find_first_not_of("+0123456789*#") != std::string::npos ||
        number.find('+', 1) != std::string::npos) {
      return Result::cms(CMS_INVALID_TEXT_PARAMETER);
    }
    m.message_number = number;
  } else {
    int length = 0;
    if (args.size() != 1 || !parse_number(args[0], length)) return Result::error();
    if (length < 1 || length > MOST_TPDU_OCTETS) return Result::cms(CMS_INVALID_PDU_PARAMETER);
    m.message_length = length;
  }
  m.message_to_store = false;
  m.line.enter_message(!m.at.text_mode);
  m.send(LineDiscipline::PROMPT);
  return Result::later();
}

// AT+CMGW[="<da>"[,<toda>[,<stat>]]] in text mode, AT+CMGW=<length>[,<stat>]
// in PDU mode: the prompt, then a message to keep in the store (an
// SMS-SUBMIT, or an SMS-DELIVER for the received states); +CMGW: <index>.
Result write_message(ModemCore& m, const Command& c) {
  Result refusal;
  if (!usable(m, refusal)) return refusal;
  if (c.form == Form::Test) return Result::ok();
  if (c.form == Form::Read) return Result::error();
  std::vector<std::string> args = split_arguments(c.args);
  int status = 2;
  m.message_number.clear();
  if (m.at.text_mode) {
    std::string text, name;
    int type = 0;
    if (c.form == Form::Set) {
      if (args.size() > 3 || !unquote(args[0], text) || !m.from_host(text, m.message_number) ||
          (args.size() >= 2 && !args[1].empty() && !parse_number(args[1], type))) {
        return Result::error();
      }
      if (args.size() == 3) {
        status = -1;
        if (unquote(args[2], name)) {
          for (int i = 0; i < STATUS_ALL; ++i) {
            if (upper_outside_quotes(name) == STATUS_NAMES[i]) status = i;
          }
        }
        if (status < 0) return Result::error();
      }
    }
  } else {
    int length = 0;
    if (c.form != Form::Set || args.size() > 2 || !parse_number(args[0], length) ||
        (args.size() == 2 && (!parse_number(args[1], status) || status >= STATUS_ALL))) {
      return Result::error();
    }
    if (length < 1 || length > MOST_TPDU_OCTETS) return Result::cms(CMS_INVALID_PDU_PARAMETER);
    m.message_length = length;
  }
  if (m.sim.messages().size() >= static_cast<size_t>(SMS_CAPACITY)) return Result::cms(CMS_MEMORY_FULL);
  m.message_to_store = true;
  m.message_status = status;
  m.line.enter_message(!m.at.text_mode);
  m.send(LineDiscipline::PROMPT);
  return Result::later();
}

// The network takes its time; then +CMGS with the reference, or an error.
// One that asked for a status report gets it a while later, delivered.
void send_after_a_while(ModemCore& m, SentSms message) {
  m.sched.after_ms(m.timing.sms_send_ms, [&m, message]() mutable {
    if (!m.registered()) {
      m.finish(Result::cms(CMS_NO_NETWORK));  // lost while it went
      return;
    }
    if (!m.settings.sms_send_ok) {
      m.finish(Result::cms(CMS_UNKNOWN));
      return;
    }
    message.reference = ++m.message_reference % 256;
    m.sent.push_back(message);
    m.info("+CMGS: " + std::to_string(message.reference));
    m.finish(Result::ok());
    if (!message.status_report) return;
    std::string sent_at = m.clock_text();
    m.sched.after_ms(m.timing.status_report_ms, [&m, message, sent_at] {
      deliver_status_report(m, message.reference, message.number, sent_at, 0);
    });
  });
}

// Under +CSMS 1 the host has a while to acknowledge with +CNMA; a host
// that does not is taken to be gone: routing to it stops (<mt> and <ds>
// 0), as the network's relay would give up too.
constexpr uint32_t ACKNOWLEDGE_MS = 15000;
void await_acknowledgement(ModemCore& m) {
  m.ack_pending = true;
  uint64_t token = ++m.ack_token;
  m.sched.after_ms(ACKNOWLEDGE_MS, [&m, token] {
    if (!m.ack_pending || token != m.ack_token) return;
    m.ack_pending = false;
    m.at.cnmi_mt = 0;
    m.at.cnmi_ds = 0;
  });
}

// +CMT: the message goes to the host at once and is not stored.
void route(ModemCore& m, const StoredSms& message) {
  if (m.at.text_mode) {
    std::string header = "+CMT: " + text_header(m, message);
    if (m.at.show_header) header += full_header(m, message);
    m.unsolicited_lines({header, text_of(m, message)});
  } else {
    int length = 0;
    std::string hex = pdu_of(m, message, length);
    m.unsolicited_lines({"+CMT: ," + std::to_string(length), hex});
  }
  if (m.at.csms == 1) await_acknowledgement(m);
}

}  // namespace

namespace {

// A message the host wrote (AT+CMGW) goes into the store at once.
void store_entered_message(ModemCore& m, const std::string& text) {
  StoredSms message;
  bool received = m.message_status < 2;
  message.outgoing = !received;
  message.sent = m.message_status == 3;
  message.read = m.message_status == 1;
  Result result = Result::ok();
  if (m.at.text_mode) {
    message.sender = m.message_number;
    message.timestamp = m.clock_text();
    pdu::coding_of(m.at.dcs, message.coding);
    if (!m.from_host(text, message.text)) result = Result::cms(CMS_INVALID_TEXT_PARAMETER);
  } else {
    std::string octets;
    pdu::Deliver d;
    pdu::Submit s;
    bool hex = gsm::from_hex(text, octets);
    if (hex && received && pdu::decode_deliver(octets, d, m.message_length) == pdu::Fault::None) {
      message.sender = d.sender;
      message.timestamp = d.timestamp;
      message.coding = d.ud.coding;
      message.text = d.ud.text;
      message.concat = d.ud.concat;
    } else if (hex && !received && pdu::decode_submit(octets, s, m.message_length) == pdu::Fault::None) {
      message.sender = s.destination;
      message.timestamp = m.clock_text();
      message.tpdu = octets.substr(pdu::smsc_octets(octets));
      message.coding = s.ud.coding;
      message.text = s.ud.text;
      message.concat = s.ud.concat;
    } else {
      result = Result::cms(CMS_INVALID_PDU_PARAMETER);
    }
  }
  int index = result.kind == Result::Kind::Ok ? m.sim.store(message) : 0;
  if (result.kind == Result::Kind::Ok && index == 0) result = Result::cms(CMS_MEMORY_FULL);
  m.sched.after_ms(m.timing.answer_ms, [&m, index, result] {
    if (index) m.info("+CMGW: " + std::to_string(index));
    m.finish(result);
  });
}

}  // namespace

void send_entered_message(ModemCore& m, const std::string& text) {
  if (m.message_to_store) {
    store_entered_message(m, text);
    return;
  }
  SentSms message;
  if (m.at.text_mode) {
    message.number = m.message_number;
    if (!m.from_host(text, message.text)) {
      m.sched.after_ms(m.timing.answer_ms, [&m] { m.finish(Result::cms(CMS_INVALID_TEXT_PARAMETER)); });
      return;
    }
    pdu::coding_of(m.at.dcs, message.coding);
    message.status_report = (m.at.fo & STATUS_REPORT_REQUESTED) != 0;
    send_after_a_while(m, message);
    return;
  }
  // A PDU is checked at once: its hex, its length, its address and coding.
  std::string octets;
  pdu::Submit submit;
  if (!gsm::from_hex(text, octets) ||
      pdu::decode_submit(octets, submit, m.message_length) != pdu::Fault::None) {
    m.sched.after_ms(m.timing.answer_ms, [&m] { m.finish(Result::cms(CMS_INVALID_PDU_PARAMETER)); });
    return;
  }
  message.number = submit.destination;
  message.text = submit.ud.text;
  message.coding = submit.ud.coding;
  message.concat = submit.ud.concat;
  message.pdu = text;
  message.status_report = submit.status_report;
  send_after_a_while(m, message);
}

void deliver_status_report(ModemCore& m, int reference, const std::string& recipient,
                           const std::string& sent_at, int status) {
  if (m.power != ModemPower::On || !m.sms_ready || m.at.cnmi_ds == 0) return;
  StoredSms report;
  report.report = true;
  report.sender = recipient;
  report.timestamp = sent_at;
  report.discharge_time = m.clock_text();
  report.report_reference = reference;
  report.report_status = status;
  if (m.at.cnmi_ds == 2) {
    int index = m.sim.store(report);
    if (index) m.unsolicited("+CDSI: \"SM\"," + std::to_string(index));
    return;
  }
  if (m.at.text_mode) {
    m.unsolicited("+CDS: " + report_fields(m, report));
  } else {
    int length = 0;
    std::string hex = pdu_of(m, report, length);
    m.unsolicited_lines({"+CDS: " + std::to_string(length), hex});
  }
  if (m.at.csms == 1) await_acknowledgement(m);
}

namespace {

// The parts a message from the network is stored as.
std::vector<int> store_delivery(SimCard& sim, const std::string& sender, const std::string& when,
                                const std::string& text, const DeliveryOptions& options) {
  std::vector<int> indices;
  if (options.data8) {
    StoredSms message;
    message.sender = sender;
    message.timestamp = when;
    message.coding = pdu::Coding::Data8;
    message.text = text.substr(0, pdu::capacity(pdu::Coding::Data8, 0));
    if (int index = sim.store(message)) indices.push_back(index);
  } else {
    indices = sim.store_text(sender, when, text);
  }
  for (int index : indices) sim.message(index)->message_class = options.message_class;
  return indices;
}

}  // namespace

int deliver_message(ModemCore& m, const std::string& sender, const std::string& timestamp,
                    const std::string& text, const DeliveryOptions& options) {
  std::string when = timestamp.empty() ? m.clock_text() : timestamp;
  bool up = m.power == ModemPower::On && m.sms_ready;
  if (up && m.at.cnmi_mt == 2) {
    SimCard parts;  // cut as the store would cut it, but kept nowhere
    for (int index : store_delivery(parts, sender, when, text, options)) route(m, *parts.message(index));
    return 0;
  }
  std::vector<int> indices = store_delivery(m.sim, sender, when, text, options);
  if (up && (m.at.cnmi_mt == 1 || m.at.cnmi_mt == 3)) {
    for (int index : indices) m.unsolicited("+CMTI: \"SM\"," + std::to_string(index));
  }
  return indices.empty() ? 0 : indices.front();
}

const std::vector<CommandEntry>& sms_commands() {
  static const auto* entries = new std::vector<CommandEntry>{
      {"+CMGF", message_format},
      {"+CSMS", message_service},
      {"+CSCA", service_centre},
      {"+CSDH", show_header},
      {"+CSMP", text_parameters},
      {"+CNMI", new_message_indications},
      {"+CNMA", acknowledge},
      {"+CMMS", more_messages},
      {"+CPMS", storage},
      {"+CMGR", read_message},
      {"+CMGL", list_messages},
      {"+CMGD", delete_message},
      {"+CMGS", send_message},
      {"+CMGW", write_message},
  };
  return *entries;
}

}  // namespace hwsim
