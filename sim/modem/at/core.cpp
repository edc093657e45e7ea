// The virtual module's core: the power key and start-up, and the road from
// the host's bytes through the line discipline and the command line to the
// handlers of the command table (the answers: at/answers.cpp).
#include "sim/modem/at/core.h"

#include <algorithm>
#include <cstdio>
#include <ctime>


namespace hwsim {

void AtSettings::set_defaults() {
  *this = AtSettings{};
  s = {0, 0, 0, '\r', '\n', 8, 2, 60, 2, 6, 14, 95, 50};  // S0 .. S12 as V.250 gives them
}

ModemCore::ModemCore(ModemSettings s, Scheduler::Clock clock)
    : sched(std::move(clock)), settings(std::move(s)), timing(settings.timing) {
  sched.byte_ns = timing.byte_ns;
  sched.report_gap_ns = timing.report_gap_ms * NS_PER_MS;
  sched.enter = [this](uint32_t tag) { select_channel(static_cast<int>(tag)); };
  network_factory = settings.network;
  at.set_defaults();
  clock_set_s = static_cast<int64_t>(std::time(nullptr));
  clock_set_ns = sched.now();
  for (StoredSms message : settings.sms) {
    if (message.text.empty() || sim.messages().size() >= static_cast<size_t>(SMS_CAPACITY)) {
      if (sim.messages().size() < static_cast<size_t>(SMS_CAPACITY)) sim.store(message);
      continue;
    }
    bool was_read = message.read;
    for (int index : sim.store_text(message.sender, message.timestamp, message.text)) {
      sim.message(index)->read = was_read;
    }
  }
  sim.set_codes(settings.pin, settings.puk);
  sim.imsi = settings.imsi;
  for (PhonebookEntry entry : {PhonebookEntry{1, "+15550100100", 145, "Voicemail"},
                               PhonebookEntry{2, "*100#", 129, "Balance"}}) {
    sim.phonebook()[entry.index] = entry;
  }
  if (settings.powered) come_up(false);
  if (settings.chaos.seed != 0) start_chaos();
}

// ---- the line ----

void ModemCore::send(const std::string& bytes) {
  if (mux.active) {
    // Each channel's bytes in UIH frames of its own; nothing of a command
    // line goes to the control channel.
    if (mux.channel != 0) send_on_channel(mux.channel, bytes);
    return;
  }
  if (chaos) {
    chaos_send(bytes);
  } else {
    sched.send(bytes);
  }
}

void ModemCore::receive(const std::string& bytes) {
  received += bytes;
  if (received.size() > 2 * RECEIVED_KEPT) received.erase(0, received.size() - RECEIVED_KEPT);
  if (power != ModemPower::On) return;  // a module that is off hears nothing
  if (mux.active) {
    mux_receive(bytes);
    return;
  }
  if (data_online() && input.empty()) {
    data_bytes(bytes);
    return;
  }
  take_input(bytes);
  process_input();
}

void ModemCore::take_input(const std::string& bytes) {
  if (input_pos > 0) {
    input.erase(0, input_pos);
    input_pos = 0;
  }
  input.append(bytes, 0, INPUT_LIMIT - std::min(INPUT_LIMIT, input.size()));
}

void ModemCore::process_input() {
  while (!busy && input_pos < input.size()) {
    if (data_online()) {
      // What came after the line that connected is the call's.
      std::string rest = input.substr(input_pos);
      input.clear();
      input_pos = 0;
      data_bytes(rest);
      return;
    }
    LineDiscipline::Step step = line.feed(input[input_pos++]);
    send(step.echo);
    switch (step.event) {
      case LineDiscipline::Event::None:
        break;
      case LineDiscipline::Event::RepeatLine:
        step.text = last_line;
        [[fallthrough]];
      case LineDiscipline::Event::Line: {
        busy = true;
        std::string text = step.text;
        sched.after_ms(timing.answer_ms, [this, text] {
          busy = false;
          run_line(text);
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
  if (input_pos == input.size()) {
    input.clear();
    input_pos = 0;
  }
}

void ModemCore::release() {
  busy = false;
  process_input();
}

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
    size_t chosen = rules[std::min(script_uses[text], rules.size() - 1)];
    ++script_uses[text];
    send(settings.script[chosen].reply);
    return;
  }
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
    if (result.kind == Result::Kind::Later) return;
    if (result.kind != Result::Kind::Ok) {
      final_result(result);
      return;
    }
  }
  final_result(Result::ok());
}

void ModemCore::message_entered(bool send_it, const std::string& text) {
  busy = true;
  if (send_it) {
    send_entered_message(*this, text);
  } else {
    sched.after_ms(timing.answer_ms, [this] { finish(Result::ok()); });
  }
}

// ---- power ----

void ModemCore::power_key(int level) {
  if (level && !key_down) {
    key_down = true;
    key_down_since = sched.now();
  } else if (!level && key_down) {
    key_down = false;
    // Real modules toggle their power on a press of about a second.
    if (sched.now() - key_down_since < timing.power_key_ms * NS_PER_MS) return;
    if (power == ModemPower::Off) {
      power = ModemPower::Booting;
      sched.new_power_cycle();
      sched.after_ms(timing.boot_ms, [this] {
        come_up(true);
        send("\r\nRDY\r\n");
      });
    } else {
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
  power = ModemPower::On;
  mux = MuxState();
  sched.tag = 0;
  at.set_defaults();
  line.reset();
  line.echo = settings.echo;
  line.echo_message_end = settings.echo_message_end;
  functionality = 1;
  busy = false;
  input.clear();
  input_pos = 0;
  end_data_call(false);
  end_all_calls(*this);
  call_settings = CallSettings{};
  sms_ready = false;
  registration = 0;
  packet.reset();
  ++registration_generation;
  sim.power_on();
  if (!with_reports) {
    if (settings.sim_present && sim.lock() == SimLock::Ready) sim_unlocked();
    sms_ready = settings.sim_present && sim.lock() == SimLock::Ready;
    return;
  }
  sched.after_ms(timing.sim_ready_ms, [this] {
    unsolicited("+CFUN: 1");
    unsolicited(pin_report(*this));
  });
  sched.after_ms(timing.network_ready_ms, [this] {
    unsolicited("Call Ready");
    if (!settings.sim_present || sim.lock() != SimLock::Ready) return;
    unsolicited("SMS Ready");
    sms_ready = true;
  });
  if (settings.sim_present && sim.lock() == SimLock::Ready) sim_unlocked();
}

void ModemCore::sim_unlocked() {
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

void ModemCore::sim_opened() {
  sched.after_ms(timing.sim_ready_ms, [this] {
    unsolicited("+CPIN: READY");
    sim_unlocked();
  });
  sched.after_ms(timing.network_ready_ms, [this] {
    unsolicited("SMS Ready");
    sms_ready = true;
  });
}

void ModemCore::power_down(bool with_report) {
  sched.new_power_cycle();
  power = ModemPower::Off;
  mux = MuxState();
  sched.tag = 0;
  busy = false;
  input.clear();
  input_pos = 0;
  line.reset();
  end_data_call(false);
  end_all_calls(*this);
  sms_ready = false;
  registration = 0;
  packet.reset();
  reports_before_answer.clear();
  // What is already in the transmitter still goes out.
  if (with_report) send("\r\nNORMAL POWER DOWN\r\n");
}

// ---- shared ----

// Message commands are refused with 27.005's numbers: the SIM absent
// (310), locked (311, 316), or open but its messages not yet read, the
// window before SMS Ready (314, SIM busy).
bool ModemCore::sim_usable(Result& refusal, bool sms) {
  if (!settings.sim_present) {
    refusal = sms ? Result::cms(CMS_SIM_NOT_INSERTED) : Result::cme(CME_SIM_NOT_INSERTED);
  } else if (sim.lock() == SimLock::Pin) {
    refusal = sms ? Result::cms(CMS_SIM_PIN_REQUIRED) : Result::cme(CME_SIM_PIN_REQUIRED);
  } else if (sim.lock() == SimLock::Puk) {
    refusal = sms ? Result::cms(CMS_SIM_PUK_REQUIRED) : Result::cme(CME_SIM_PUK_REQUIRED);
  } else if (sms && !sms_ready) {
    refusal = Result::cms(CMS_SIM_BUSY);
  } else {
    return true;
  }
  return false;
}

std::string ModemCore::clock_text() const {
  int64_t elapsed_s = static_cast<int64_t>((sched.now() - clock_set_ns) / 1000000000ull);
  time_t t = static_cast<time_t>(clock_set_s + elapsed_s + clock_zone * 15 * 60);
  std::tm parts{};
  gmtime_r(&t, &parts);
  char text[32];
  int zone = clock_zone < 0 ? -clock_zone : clock_zone;
  std::snprintf(text, sizeof text, "%02d/%02d/%02d,%02d:%02d:%02d%c%02d", parts.tm_year % 100,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                clock_zone < 0 ? '-' : '+', zone % 100);
  return text;
}

void ModemCore::set_clock(int64_t utc_seconds, int zone_quarters) {
  clock_zone = zone_quarters;
  clock_set_s = utc_seconds;
  clock_set_ns = sched.now();
}

void ModemCore::change_registration(int state, bool by_network) {
  if (state == registration) return;
  bool was_attached = packet_attached(*this);
  int packet_before = packet_registration_state(*this);
  registration = state;
  if (was_attached && !packet_attached(*this)) {
    // A detach takes every context down with it, reported once.
    for (auto& entry : packet.contexts) packet.take_down(entry.second);
    if (power == ModemPower::On) packet_event(*this, by_network ? "NW DETACH" : "ME DETACH");
  }
  if (power != ModemPower::On) return;
  indicators_changed(*this);
  const std::string where = registered() ? CELL_LOCATION : "";
  if (at.creg_mode > 0) unsolicited("+CREG: " + std::to_string(state) + (at.creg_mode == 2 ? where : ""));
  report_packet_registration(*this, packet_before);
}

Handler find_command(const std::string& name) {
  // Never destroyed: the module's thread may still take a command while
  // the process exits.
  static const auto* table = [] {
    auto* t = new std::map<std::string, Handler>;
    for (const auto* family : {&general_commands(), &network_commands(), &call_commands(),
                               &supplementary_service_commands(), &cell_broadcast_commands(),
                               &sms_commands(), &phonebook_commands(), &packet_commands(),
                               &sim_commands(), &mux_commands(),
                               &indicator_commands(), &data_commands(), &time_zone_commands(),
                               &interface_commands()}) {
      for (const CommandEntry& e : *family) (*t)[e.name] = e.handler;
    }
    return t;
  }();
  auto found = table->find(name);
  return found == table->end() ? nullptr : found->second;
}

}  // namespace hwsim
