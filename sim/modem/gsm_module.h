// The virtual GSM module: a stand-in for a GSM/GPRS module on a serial line
// and a power key, as real modules of its class behave.
//
// It knows nothing of ptys or of the board: bytes from the host go in, and
// bytes to the host come out at the times a real module would send them, on
// a clock of its own (the monotonic clock, unless a test gives it another).
// Whoever serves it calls transmit() when next_due_ns() has come.
//
// This class is the module's outside: a lock around its core (at/core.h),
// whose parts are the scheduler, the line discipline, the command families
// and the SIM card, each in a file of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/modem/at/settings.h"
#include "sim/modem/packet/pdp_contexts.h"

namespace hwsim {

struct ModemCore;

class GsmModule {
 public:
  using Clock = std::function<uint64_t()>;  // nanoseconds, never going back

  explicit GsmModule(ModemSettings settings = {}, Clock clock = {});
  ~GsmModule();
  GsmModule(const GsmModule&) = delete;
  GsmModule& operator=(const GsmModule&) = delete;

  // ---- the line ----
  // Bytes from the host, arriving now.
  void receive(const std::string& bytes);
  // The bytes that have left the module up to now.
  std::string transmit();
  // When transmit() will have more to give (or the module something to do);
  // UINT64_MAX when nothing is pending.
  uint64_t next_due_ns();
  uint64_t now_ns();  // the module's clock
  // Called when something was scheduled from outside the line (the power
  // key, a test), so that the server wakes up. Must not call back.
  void set_wakeup(std::function<void()> wakeup);

  // The line has gone (the host closed its socket): a data call ends,
  // without a word.
  void line_dropped();
  bool data_call();  // a data call holds the line (online or after the escape)

  // ---- the power key (high: pressed) ----
  void power_key(int level);

  // ---- state and control, for tests ----
  ModemPower power();
  // On at once, as if booted long ago (no start-up reports; registration
  // starts searching now); or off at once, as if the supply were cut.
  void set_power(bool on);
  bool echo();
  bool sms_ready();
  bool text_mode();                    // AT+CMGF=1 (PDU mode after power-on)

  int registration();
  void set_registration(int state);    // now, and for good
  void set_signal(int rssi, int ber);
  void set_sim_present(bool present);

  // An unsolicited report (text without framing), sent now, or right after
  // the echo of the next command line that gets an answer.
  void queue_report(const std::string& text);
  void report_before_next_answer(const std::string& text);

  // Every byte the module has received, also while off.
  std::string received();
  void clear_received();

  void set_burst(bool burst);          // no pacing at the line rate
  ModemTiming timing();
  void set_timing(const ModemTiming& timing);

  void add_script_rule(const std::string& command, const std::string& reply);
  void clear_script();

  void set_call_outcome(CallOutcome outcome);
  bool call_active();
  std::string dialled();               // the number of the latest ATD
  void hang_up_remote();               // the other side ends the call (or stops ringing): NO CARRIER
  // A call comes in from number: RING (+CRING: VOICE after AT+CRC=1) every
  // 3 s, with +CLIP after AT+CLIP=1, until ATA answers it, ATH refuses it
  // or ten rings have gone unanswered. Ignored unless the module is up and
  // registered and no call is held.
  void ring(const std::string& number);

  void set_sms_send_ok(bool ok);
  std::vector<SentSms> sent_sms();
  // A message from the network: stored at the first free index (a text too
  // long for one message as the parts of a concatenated one, each at its own
  // index) and reported with +CMTI, or sent to the host with +CMT when
  // AT+CNMI asks for it. Returns the (first) index; 0 when the SIM is full or
  // the message went to the host. An empty timestamp is the module's clock.
  int deliver_sms(const std::string& sender, const std::string& timestamp,
                  const std::string& text);
  std::vector<StoredSms> sms_store();
  // The same with 8-bit data (text: the octets) or a message class.
  int deliver_sms(const std::string& sender, const std::string& text, bool data8, int message_class);
  // A status report on the message of that reference (+CMGS) to recipient:
  // +CDS or +CDSI as +CNMI asks; status 0 received, others as TP-ST.
  void status_report(int reference, const std::string& recipient, int status);
  // A USSD from the network (+CUSD: 0, or 1 when it waits for an answer),
  // and a cell broadcast on a message id (+CBM).
  void network_ussd(const std::string& text, bool request);
  void cell_broadcast(int message_id, const std::string& text);
  // The network's time (NITZ): UTC seconds, the zone in quarter hours with
  // its daylight saving hours (dst) in it.
  void network_time(int64_t utc_seconds, int zone_quarters, int dst);

  // The packet-data contexts as the host defined them, with their state.
  std::map<int, PdpContext> pdp_contexts();

 private:
  void wake();

  std::mutex lock_;
  std::mutex wake_lock_;  // the network's thread wakes the server without the module's lock
  std::function<void()> wakeup_;
  std::unique_ptr<ModemCore> core_;
};

// ---- configuration from the environment ----
// HWSIM_MODEM=on|off, HWSIM_MODEM_BOOT_MS, HWSIM_MODEM_REG, HWSIM_MODEM_REG_MS,
// HWSIM_MODEM_SIM=ready|absent, HWSIM_MODEM_ECHO=on|off, HWSIM_MODEM_ECHO_CTRL_Z=on|off,
// HWSIM_MODEM_SCRIPT=FILE, HWSIM_MODEM_CALL,
// HWSIM_MODEM_SMS_SEND, HWSIM_MODEM_SMS_SEND_MS, HWSIM_MODEM_SMS=FILE,
// HWSIM_MODEM_BURST=1, HWSIM_MODEM_CHAOS=SEED[:START_MS], HWSIM_MODEM_PIN,
// HWSIM_MODEM_PUK, HWSIM_MODEM_ICCID, HWSIM_MODEM_IMEI, HWSIM_MODEM_IMSI,
// HWSIM_MODEM_NUMBER, HWSIM_MODEM_SPN.
// A wrong value ends the process with a message naming the variable.
ModemSettings modem_settings_from_env();

// A time as +CCLK writes it, yy/MM/dd,hh:mm:ss+zz (zone in quarter hours,
// -96 to +96): the UTC seconds and the zone; false for anything else.
bool parse_clock_time(const std::string& text, int64_t& utc_seconds, int& zone_quarters);

// The escapes of script replies and message texts: \r, \n, \t, \\.
std::string unescape(const std::string& text);
// One rule per line, COMMAND<TAB>REPLY; lines starting with # and empty lines
// are skipped. False, with the reason, for a line without a TAB.
bool parse_script(const std::string& text, std::vector<ScriptRule>& rules, std::string& error);
// One message per line, sender<TAB>timestamp<TAB>text.
bool parse_sms_file(const std::string& text, std::vector<StoredSms>& messages, std::string& error);

}  // namespace hwsim
