// The virtual GSM module's outside: every call takes the lock, brings the
// module's time up to the clock, and works on the core.
#include "sim/modem/gsm_module.h"

#include "sim/modem/at/core.h"

namespace hwsim {

// Serialises callers from several threads onto one ModemCore, which holds the module's state.
// Calls that depend on time first run the scheduled work that has fallen due, then act, and those
// that may bring new output end with wake(), so that the serving side looks at next_due_ns()
// again. Bytes enter through receive() and leave through transmit(), and both transmit() and
// next_due_ns() also pump the network. Plain settings are written under the lock without moving
// time on. Where both locks are held, lock_ is taken before wake_lock_; the network's callback
// takes only wake_lock_.
GsmModule::GsmModule(ModemSettings settings, Clock clock)
    : core_(std::make_unique<ModemCore>(std::move(settings), std::move(clock))) {
  // Capturing this is sound because the class can be neither copied nor moved. The callback may
  // come from the network's thread without lock_, so it only wakes the server and leaves the core
  // alone.
  core_->network_ready = [this] { wake(); };
}

// Defined here because deleting core_ needs the complete ModemCore, which the header only
// declares. core_ is the last member, so it is destroyed first, while wake_lock_ and wakeup_ still
// exist for a late callback.
GsmModule::~GsmModule() = default;

// ---- the line ----

void GsmModule::receive(const std::string& bytes) {
  std::lock_guard<std::mutex> hold(lock_);
  core_->sched.advance();
  core_->receive(bytes);
}

std::string GsmModule::transmit() {
  std::lock_guard<std::mutex> hold(lock_);
  // One clock reading serves both the advance and the collection of bytes, so both work to the
  // same instant.
  uint64_t now = core_->sched.clock();
  core_->sched.advance(now);
  core_->pump_network();
  return core_->sched.transmit(now);
}

uint64_t GsmModule::now_ns() {
  std::lock_guard<std::mutex> hold(lock_);
  return core_->sched.clock();
}

uint64_t GsmModule::next_due_ns() {
  std::lock_guard<std::mutex> hold(lock_);
  // Pumped first, so that what the network has waiting can count towards the due time.
  core_->pump_network();
  return core_->sched.next_due();
}

void GsmModule::set_wakeup(std::function<void()> wakeup) {
  std::lock_guard<std::mutex> hold(lock_);
  // Both locks are needed: wake() may read wakeup_ from a thread that holds only wake_lock_.
  // Taking them in the opposite order could deadlock with the methods that call wake() under
  // lock_.
  std::lock_guard<std::mutex> hold_wake(wake_lock_);
  wakeup_ = std::move(wakeup);
}

void GsmModule::wake() {
  std::lock_guard<std::mutex> hold(wake_lock_);
  // The callback runs with wake_lock_ held, often lock_ too, and neither mutex is recursive, so
  // calling back into the module would deadlock. In return, once set_wakeup() is back, the former
  // callback is no longer running.
  if (wakeup_) wakeup_();
}

void GsmModule::line_dropped() {
  std::lock_guard<std::mutex> hold(lock_);
  core_->sched.advance();
  core_->end_data_call(false);  // its NO CARRIER would reach nobody, or the next host
  wake();
}

bool GsmModule::data_call() {
  std::lock_guard<std::mutex> hold(lock_);
  core_->sched.advance();
  return core_->data_call != nullptr;
}

// ---- the power key ----

void GsmModule::power_key(int level) {
  std::lock_guard<std::mutex> hold(lock_);
  core_->sched.advance();
  core_->power_key(level);
  wake();
}

// ---- state and control ----

ModemPower GsmModule::power() {
  std::lock_guard<std::mutex> hold(lock_);
  core_->sched.advance();
  return core_->power;
}

void GsmModule::set_power(bool on) {
  std::lock_guard<std::mutex> hold(lock_);
  core_->sched.advance();
  if (on) {
    // There is no test for a module that is already on: each call with true begins a new power
    // cycle.
    core_->sched.new_power_cycle();
    core_->come_up(false);
  } else {
    core_->power_down(false);
  }
  wake();
}

bool GsmModule::echo() {
  std::lock_guard<std::mutex> hold(lock_);
  core_->sched.advance();
  return core_->line.echo;
}

bool GsmModule::sms_ready() {
  std::lock_guard<std::mutex> hold(lock_);
  core_->sched.advance();
  return core_->sms_ready;
}

bool GsmModule::text_mode() {
  std::lock_guard<std::mutex> hold(lock_);
  core_->sched.advance();
  return core_->at.text_mode;
}

int GsmModule::registration() {
  std::lock_guard<std::mutex> hold(lock_);
  core_->sched.advance();
  return core_->registration;
}

void GsmModule::set_registration(int state) {
  std::lock_guard<std::mutex> hold(lock_);
  core_->sched.advance();
  core_->network_side();
  // Kept in the settings as well as applied below, so that the state outlasts this moment. The
  // generation moves on even when the state stays the same.
  core_->settings.registration = state;
  ++core_->registration_generation;
  core_->change_registration(state);
  wake();
}

std::map<int, PdpContext> GsmModule::pdp_contexts() {
  std::lock_guard<std::mutex> hold(lock_);
  core_->sched.advance();
  return core_->packet.contexts;
}

void GsmModule::set_signal(int rssi, int ber) {
  std::lock_guard<std::mutex> hold(lock_);
  core_->sched.advance();
  core_->network_side();
  core_->settings.signal_rssi = rssi;
  core_->settings.signal_ber = ber;
  // Receives only the core, so the new values must be in the settings before this call.
  indicators_changed(*core_);
  wake();
}

void GsmModule::set_sim_present(bool present) {
  std::lock_guard<std::mutex> hold(lock_);
  core_->settings.sim_present = present;
}

void GsmModule::queue_report(const std::string& text) {
  std::lock_guard<std::mutex> hold(lock_);
  core_->sched.advance();
  core_->network_side();
  // Power is judged after the advance, so a boot that has just fallen due counts. A report for a
  // module that is not on is dropped, not kept for later.
  if (core_->power == ModemPower::On) core_->unsolicited(text);
  wake();
}

void GsmModule::report_before_next_answer(const std::string& text) {
  std::lock_guard<std::mutex> hold(lock_);
  core_->reports_before_answer.push_back(text);
}

std::string GsmModule::received() {
  std::lock_guard<std::mutex> hold(lock_);
  return core_->received;
}

void GsmModule::clear_received() {
  std::lock_guard<std::mutex> hold(lock_);
  core_->received.clear();
}

void GsmModule::set_burst(bool burst) {
  std::lock_guard<std::mutex> hold(lock_);
  // Leaving burst mode restores the default of ModemTiming, not an earlier set_timing() value:
  // after byte_ns 500, then true, then false, the default applies.
  core_->timing.byte_ns = burst ? 0 : ModemTiming().byte_ns;
  core_->sched.byte_ns = core_->timing.byte_ns;
  wake();
}

ModemTiming GsmModule::timing() {
  std::lock_guard<std::mutex> hold(lock_);
  return core_->timing;
}

void GsmModule::set_timing(const ModemTiming& timing) {
  std::lock_guard<std::mutex> hold(lock_);
  core_->timing = timing;
  core_->sched.byte_ns = timing.byte_ns;
  core_->sched.report_gap_ns = timing.report_gap_ms * NS_PER_MS;
  wake();
}

void GsmModule::add_script_rule(const std::string& command, const std::string& reply) {
  std::lock_guard<std::mutex> hold(lock_);
  core_->settings.script.push_back({command, reply});
}

void GsmModule::clear_script() {
  std::lock_guard<std::mutex> hold(lock_);
  core_->settings.script.clear();
  // Uses recorded for the old rules go with them, so that rules added later start afresh.
  core_->script_uses.clear();
}

// ---- calls ----

void GsmModule::set_call_outcome(CallOutcome outcome) {
  std::lock_guard<std::mutex> hold(lock_);
  core_->settings.call = outcome;
}

bool GsmModule::call_active() {
  std::lock_guard<std::mutex> hold(lock_);
  core_->sched.advance();
  return call_in_progress(*core_);
}

std::string GsmModule::dialled() {
  std::lock_guard<std::mutex> hold(lock_);
  return core_->dialled;
}

void GsmModule::hang_up_remote() {
  std::lock_guard<std::mutex> hold(lock_);
  core_->sched.advance();
  core_->network_side();
  remote_hang_up(*core_);
  wake();
}

void GsmModule::ring(const std::string& number) {
  std::lock_guard<std::mutex> hold(lock_);
  core_->sched.advance();
  core_->network_side();
  // The qualifier is required: inside the class, plain ring would find this member and hide the
  // free function.
  hwsim::ring(*core_, number);
  wake();
}

// ---- messages ----

void GsmModule::set_sms_send_ok(bool ok) {
  std::lock_guard<std::mutex> hold(lock_);
  core_->settings.sms_send_ok = ok;
}

std::vector<SentSms> GsmModule::sent_sms() {
  std::lock_guard<std::mutex> hold(lock_);
  core_->sched.advance();
  return core_->sent;
}

int GsmModule::deliver_sms(const std::string& sender, const std::string& timestamp,
                           const std::string& text) {
  std::lock_guard<std::mutex> hold(lock_);
  core_->sched.advance();
  core_->network_side();
  int index = deliver_message(*core_, sender, timestamp, text);
  wake();
  return index;
}

int GsmModule::deliver_sms(const std::string& sender, const std::string& text, bool data8, int message_class) {
  std::lock_guard<std::mutex> hold(lock_);
  core_->sched.advance();
  core_->network_side();
  DeliveryOptions options;
  options.data8 = data8;
  options.message_class = message_class;
  int index = deliver_message(*core_, sender, "", text, options);
  wake();
  return index;
}

void GsmModule::status_report(int reference, const std::string& recipient, int status) {
  std::lock_guard<std::mutex> hold(lock_);
  core_->sched.advance();
  core_->network_side();
  deliver_status_report(*core_, reference, recipient, core_->clock_text(), status);
  wake();
}

void GsmModule::network_ussd(const std::string& text, bool request) {
  std::lock_guard<std::mutex> hold(lock_);
  core_->sched.advance();
  core_->network_side();
  hwsim::network_ussd(*core_, text, request);
  wake();
}

void GsmModule::cell_broadcast(int message_id, const std::string& text) {
  std::lock_guard<std::mutex> hold(lock_);
  core_->sched.advance();
  core_->network_side();
  hwsim::cell_broadcast(*core_, message_id, text);
  wake();
}

void GsmModule::network_time(int64_t utc_seconds, int zone_quarters, int dst) {
  std::lock_guard<std::mutex> hold(lock_);
  core_->sched.advance();
  core_->network_side();
  hwsim::network_time(*core_, utc_seconds, zone_quarters, dst);
  wake();
}

std::vector<StoredSms> GsmModule::sms_store() {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<StoredSms> messages;
  // The indexes are left out, so a position in the result is not a SIM index: messages at 1 and 3
  // come back at 0 and 1.
  for (const auto& [index, message] : core_->sim.messages()) messages.push_back(message);
  return messages;
}

}  // namespace hwsim
