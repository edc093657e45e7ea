// The 27.010 multiplexer on the module (basic option): AT+CMUX starts it
// after its OK; the host opens DLCI 0 and then channels with SABM (UA), each
// a command line with its own settings and input, carried in UIH frames;
// on each channel it opens the module raises its own lines with an MSC (DV,
// RTC, RTR: the host's n_gsm takes DV as the channel's carrier). The
// control channel answers MSC, PN, PSC, RPN, Test, FCon and FCoff, and
// anything else with NSC; the host's FC bit in its MSC stops a channel and
// FCoff stops them all until FCon. DISC closes a channel, DISC on DLCI 0 or
// CLD the multiplexer, and the plain AT line comes back as it was.
#include "sim/modem/at/core.h"

namespace hwsim {
namespace {

constexpr int MOST_CHANNELS = 4;      // DLCIs 1 to 4 take command lines
constexpr size_t MOST_FRAME_SIZE = 32768;
constexpr size_t DEFAULT_FRAME_SIZE = 31;
// The DLCI octet of an MSC: the address with bit 2 always 1 and EA.
constexpr uint8_t MSC_ADDRESS_ONE = 0x02;
// The module's V.24 signals on a channel it has opened: data valid (its
// carrier), ready to communicate, ready to receive.
constexpr uint8_t MODULE_SIGNALS = mux::V24_DV | mux::V24_RTC | mux::V24_RTR | mux::EA;

LineState save(const ModemCore& m) {
  LineState s;
  s.line = m.line;
  s.at = m.at;
  s.input = m.input;
  s.input_pos = m.input_pos;
  s.busy = m.busy;
  s.last_line = m.last_line;
  s.reports_before_answer = m.reports_before_answer;
  s.message_to_store = m.message_to_store;
  s.message_status = m.message_status;
  s.message_number = m.message_number;
  s.message_length = m.message_length;
  return s;
}

void load(ModemCore& m, const LineState& s) {
  m.line = s.line;
  m.at = s.at;
  m.input = s.input;
  m.input_pos = s.input_pos;
  m.busy = s.busy;
  m.last_line = s.last_line;
  m.reports_before_answer = s.reports_before_answer;
  m.message_to_store = s.message_to_store;
  m.message_status = s.message_status;
  m.message_number = s.message_number;
  m.message_length = s.message_length;
}

// A new channel's line: as after power-on.
LineState fresh_line(const ModemCore& m) {
  LineState s;
  s.at.set_defaults();
  s.line.echo = m.settings.echo;
  s.line.echo_message_end = m.settings.echo_message_end;
  return s;
}

// The control channel's answer to a command: the same type and value, as a
// response.
void respond(ModemCore& m, uint8_t type, const std::string& value) {
  mux::ControlMessage r;
  r.type = type;
  r.command = false;
  r.value = value;
  m.send_frame(0, false, mux::UIH, false, mux::encode_control(r));
}

// The module's own lines on a channel just opened, as a command (the C/R of
// the frame clear: from the responder).
void raise_lines(ModemCore& m, int dlci) {
  mux::ControlMessage msc;
  msc.type = mux::MSG_MSC;
  msc.command = true;
  msc.value = {static_cast<char>((dlci << 2) | MSC_ADDRESS_ONE | mux::EA), static_cast<char>(MODULE_SIGNALS)};
  m.send_frame(0, false, mux::UIH, false, mux::encode_control(msc));
}

// The host's lines for a channel: FC set stops what the module sends there.
void host_lines(ModemCore& m, const std::string& value) {
  if (value.size() < 2) return;
  int dlci = static_cast<uint8_t>(value[0]) >> 2;
  if (dlci == 0) return;
  if (static_cast<uint8_t>(value[1]) & mux::V24_FC) {
    m.mux.stopped.insert(dlci);
  } else if (m.mux.stopped.erase(dlci)) {
    m.release_held();
  }
}

void control_message(ModemCore& m, const std::string& information) {
  std::string rest = information;
  mux::ControlMessage msg;
  size_t used = 0;
  for (;;) {
    if (!mux::decode_control(rest, msg, used)) {
      // A type that ends the information with no length octet is a message
      // without a value: hosts send CLD so to a module left multiplexing.
      if (rest.size() != 1 || !(static_cast<uint8_t>(rest[0]) & mux::EA)) break;
      msg.type = static_cast<uint8_t>(rest[0]) & static_cast<uint8_t>(~(mux::CR | mux::EA));
      msg.command = (static_cast<uint8_t>(rest[0]) & mux::CR) != 0;
      msg.value.clear();
      used = 1;
    }
    rest.erase(0, used);
    if (!msg.command) continue;  // a response (to the module's MSC) or to nothing it asked
    switch (msg.type) {
      case mux::MSG_MSC:
        respond(m, msg.type, msg.value);
        host_lines(m, msg.value);
        break;
      case mux::MSG_FCON:
        respond(m, msg.type, msg.value);
        m.mux.all_stopped = false;
        m.release_held();
        break;
      case mux::MSG_FCOFF:
        respond(m, msg.type, msg.value);
        m.mux.all_stopped = true;
        break;
      case mux::MSG_PN:
      case mux::MSG_PSC:
      case mux::MSG_TEST:
        respond(m, msg.type, msg.value);
        break;
      case mux::MSG_RPN:
        // A query (the DLCI alone) gets the port's settings: 115200 baud,
        // 8 data bits, 1 stop bit, no parity, no flow control, XON/XOFF
        // characters, every parameter valid; a setting is taken as given.
        if (msg.value.size() == 1) {
          respond(m, msg.type, msg.value + std::string("\x07\x03\x00\x11\x13\xFF\x3F", 7));
        } else {
          respond(m, msg.type, msg.value);
        }
        break;
      case mux::MSG_CLD:
        respond(m, msg.type, "");
        m.stop_mux();
        return;
      default:
        respond(m, mux::MSG_NSC, std::string(1, static_cast<char>(msg.type | mux::CR | mux::EA)));
    }
  }
}

}  // namespace

void ModemCore::send_frame(int dlci, bool command_response, uint8_t type, bool poll_final,
                           const std::string& info) {
  mux::Frame f;
  f.dlci = dlci;
  f.command_response = command_response;
  f.type = type;
  f.poll_final = poll_final;
  f.information = info;
  sched.send(mux::encode(f));
}

void ModemCore::send_on_channel(int dlci, const std::string& bytes) {
  if (mux.all_stopped || mux.stopped.count(dlci)) {
    mux.held[dlci] += bytes;
    return;
  }
  bool report = sched.report;
  for (size_t at = 0; at < bytes.size(); at += mux.frame_size) {
    send_frame(dlci, false, mux::UIH, false, bytes.substr(at, mux.frame_size));
    sched.report = false;  // the gap comes before a report, not inside it
  }
  sched.report = report;
}

void ModemCore::release_held() {
  if (mux.all_stopped) return;
  for (auto entry = mux.held.begin(); entry != mux.held.end();) {
    if (mux.stopped.count(entry->first)) {
      ++entry;
      continue;
    }
    std::string bytes = std::move(entry->second);
    int dlci = entry->first;
    entry = mux.held.erase(entry);
    bool report = sched.report;
    sched.report = false;  // what was held goes as the host takes it again
    send_on_channel(dlci, bytes);
    sched.report = report;
  }
}

void ModemCore::select_channel(int dlci) {
  if (!mux.active || (dlci != 0 && !mux.lines.count(dlci))) dlci = mux.active ? 0 : mux.channel;
  if (dlci == mux.channel) return;
  mux.lines[mux.channel] = save(*this);
  load(*this, mux.lines[dlci]);
  mux.channel = dlci;
  sched.tag = static_cast<uint32_t>(dlci);
}

void ModemCore::network_side() {
  if (!mux.active) return;
  for (const auto& entry : mux.lines) {
    if (entry.first != 0) {
      select_channel(entry.first);
      return;
    }
  }
  select_channel(0);
}

void ModemCore::start_mux() {
  if (mux.active) return;
  mux.lines.clear();
  mux.lines[0] = save(*this);  // the plain line, back when the multiplexer closes
  mux.lines[0].input.clear();
  mux.lines[0].input_pos = 0;
  mux.lines[0].busy = false;
  mux.active = true;
  mux.control_open = false;
  mux.stopped.clear();
  mux.all_stopped = false;
  mux.held.clear();
  mux.decoder = mux::Decoder(mux.frame_size);
  mux.channel = 0;
  sched.tag = 0;
}

void ModemCore::stop_mux() {
  if (!mux.active) return;
  LineState plain = mux.lines[0];
  if (mux.channel == 0) plain = save(*this);
  mux.active = false;
  mux.lines.clear();
  mux.channel = 0;
  sched.tag = 0;
  load(*this, plain);
}

void ModemCore::mux_receive(const std::string& bytes) {
  for (const mux::Frame& f : mux.decoder.feed(bytes)) {
    if (!mux.active) return;  // closed by a frame before; the rest is noise
    bool open = f.dlci == 0 ? mux.control_open : mux.lines.count(f.dlci) > 0;
    switch (f.type) {
      case mux::SABM:
        if (f.dlci == 0) {
          mux.control_open = true;
        } else if (!mux.control_open || f.dlci > MOST_CHANNELS) {
          send_frame(f.dlci, true, mux::DM, true, "");
          break;
        } else if (!open) {
          mux.lines[f.dlci] = fresh_line(*this);
          mux.stopped.erase(f.dlci);  // a new channel starts ready to send
          mux.held.erase(f.dlci);
        }
        send_frame(f.dlci, true, mux::UA, true, "");
        if (f.dlci != 0) raise_lines(*this, f.dlci);
        break;
      case mux::DISC:
        if (!open) {
          send_frame(f.dlci, true, mux::DM, true, "");
          break;
        }
        send_frame(f.dlci, true, mux::UA, true, "");
        if (f.dlci == 0) {
          stop_mux();
          return;
        }
        if (mux.channel == f.dlci) select_channel(0);
        mux.lines.erase(f.dlci);
        mux.stopped.erase(f.dlci);
        mux.held.erase(f.dlci);
        break;
      case mux::UIH:
      case mux::UI:
        if (!open) {
          send_frame(f.dlci, true, mux::DM, true, "");
        } else if (f.dlci == 0) {
          control_message(*this, f.information);
        } else {
          select_channel(f.dlci);
          take_input(f.information);
          process_input();
        }
        break;
      default:
        break;  // UA and DM from the host answer nothing the module sent
    }
  }
}

namespace {

// AT+CMUX=<mode>[,<subset>[,<port_speed>[,<N1>[,<T1>[,<N2>[,<T2>[,<T3>[,<k>]]]]]]]]:
// the basic option (mode 0) with UIH frames (subset 0); N1 sets the frame
// size, the timers and retries are kept as given.
Result multiplexer(ModemCore& m, const Command& c) {
  if (c.form == Form::Test) {
    m.info("+CMUX: (0),(0),(1-7),(1-32768),(1-255),(0-100),(2-255),(1-255),(1-7)");
    return Result::ok();
  }
  if (c.form == Form::Read) {
    m.info("+CMUX: 0,0,5," + std::to_string(m.mux.frame_size) + ",10,3,30,10,2");
    return Result::ok();
  }
  if (c.form != Form::Set) return Result::error();
  std::vector<std::string> args = split_arguments(c.args);
  int mode = 0, subset = 0, frame_size = static_cast<int>(DEFAULT_FRAME_SIZE);
  if (args.size() > 9 || !parse_number(args[0], mode) ||
      (args.size() >= 2 && !args[1].empty() && !parse_number(args[1], subset)) ||
      (args.size() >= 4 && !args[3].empty() &&
       (!parse_number(args[3], frame_size) || frame_size < 1 || static_cast<size_t>(frame_size) > MOST_FRAME_SIZE))) {
    return Result::error();
  }
  for (size_t i = 2; i < args.size(); ++i) {
    int value = 0;
    if (i != 3 && !args[i].empty() && !parse_number(args[i], value)) return Result::error();
  }
  if (mode != 0 || subset != 0) return Result::cme(CME_NOT_SUPPORTED);
  m.mux.frame_size = static_cast<size_t>(frame_size);
  // The multiplexer starts once the OK is out.
  m.sched.after_ms(0, [&m] { m.start_mux(); });
  return Result::ok();
}

}  // namespace

const std::vector<CommandEntry>& mux_commands() {
  static const auto* entries = new std::vector<CommandEntry>{
      {"+CMUX", multiplexer},
  };
  return *entries;
}

}  // namespace hwsim
