// The virtual GSM module: a stand-in for a GSM/GPRS module on a serial line
// and a power key, as real modules of its class behave.
//
// It knows nothing of ptys or of the board: bytes from the host go in, and
// bytes to the host come out at the times a real module would send them, on
// a clock of its own (the monotonic clock, unless a test gives it another).
// Whoever serves it calls transmit() when next_due_ns() has come.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace hwsim {

// How long things take. All in milliseconds except byte_ns.
struct ModemTiming {
  uint64_t byte_ns = 86806;            // one byte of 10 bits at 115200 baud; 0 sends in bursts
  uint32_t power_key_ms = 900;         // shortest hold of the power key that toggles the power
  uint32_t boot_ms = 1500;             // from the release of the power key to RDY
  uint32_t sim_ready_ms = 200;         // from RDY to +CFUN: 1 and +CPIN: READY
  uint32_t network_ready_ms = 3000;    // from RDY to Call Ready and SMS Ready
  uint32_t registration_ms = 3000;     // searching (state 2) from RDY until the final state
  uint32_t answer_ms = 10;             // from the CR of a command line to its answer
  uint32_t call_fail_ms = 2000;        // from ATD to BUSY, NO CARRIER or NO ANSWER
  uint32_t sms_send_ms = 4000;         // from the byte 26 to +CMGS
};

enum class ModemPower { Off, Booting, On };

// What the network makes of a dialled voice call.
enum class CallOutcome { Ok, Busy, NoCarrier, NoAnswer, Error };

struct StoredSms {
  int index = 0;                       // 1 .. SMS_CAPACITY on the SIM
  bool read = false;                   // REC READ, else REC UNREAD
  std::string sender;
  std::string timestamp;               // yy/MM/dd,hh:mm:ss+zz
  std::string text;
};

struct SentSms {
  int reference = 0;                   // the <mr> of +CMGS
  std::string number;
  std::string text;                    // every byte between the prompt and the byte 26
};

struct ScriptRule {
  std::string command;                 // the command line as received, without its CR
  std::string reply;                   // bytes sent instead of the built-in answer
};

// A hostile line, for soaks (sim/modem_chaos.cpp): from start_ms after the
// module's construction on, whatever it sends is split at random points with
// random pauses and has unsolicited reports and random bytes (0x00, 0x1A and
// 0xFF among them) put in at random points, and between answers it sends more
// of both, now and then a flood far longer than any buffer. The answers
// themselves stay as they are, in order.
struct ModemChaos {
  uint32_t seed = 0;                   // 0: off
  uint32_t start_ms = 0;
};

// Everything the module is set up with before it starts.
struct ModemSettings {
  bool powered = false;                // on at start, as if booted long ago
  bool sim_present = true;
  bool echo = true;                    // echo after power-on (ATE1), as stored with AT&W
  int registration = 1;                // the state reached after searching: 0, 1, 3 or 5
  int signal_rssi = 18;
  int signal_ber = 0;
  CallOutcome call = CallOutcome::Ok;
  bool sms_send_ok = true;
  ModemTiming timing;
  std::vector<ScriptRule> script;
  std::vector<StoredSms> sms;          // the SIM store at start (indices given in order)
  ModemChaos chaos;
};

constexpr int SMS_CAPACITY = 30;       // messages the SIM holds

class GsmModule {
 public:
  using Clock = std::function<uint64_t()>;  // nanoseconds, never going back

  explicit GsmModule(ModemSettings settings = {}, Clock clock = {});

  // ---- the line ----
  // Bytes from the host, arriving now.
  void receive(const std::string& bytes);
  // The bytes that have left the module up to now.
  std::string transmit();
  // When transmit() will have more to give (or the module something to do);
  // UINT64_MAX when nothing is pending.
  uint64_t next_due_ns();
  // Called when something was scheduled from outside the line (the power
  // key, a test), so that the server wakes up. Must not call back.
  void set_wakeup(std::function<void()> wakeup);

  // ---- the power key (high: pressed) ----
  void power_key(int level);

  // ---- state and control, for tests ----
  ModemPower power();
  // On at once, as if booted long ago (no start-up reports; registration
  // starts searching now); or off at once, as if the supply were cut.
  void set_power(bool on);
  bool echo();
  bool sms_ready();
  bool text_mode();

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
  void hang_up_remote();               // the other side ends the call: NO CARRIER

  void set_sms_send_ok(bool ok);
  std::vector<SentSms> sent_sms();
  // Stores a message at the first free index and returns it (0 when the SIM
  // is full); a module that is up reports it with +CMTI.
  int deliver_sms(const std::string& sender, const std::string& timestamp,
                  const std::string& text);
  std::vector<StoredSms> sms_store();

 private:
  enum class Form { Exec, Read, Test, Set };
  using Handler = void (GsmModule::*)(Form form, const std::string& args);

  // Scheduling (the lock is held).
  void advance(uint64_t now);
  void at(uint64_t when, std::function<void()> action);
  void after_ms(uint32_t ms, std::function<void()> action);
  void send(const std::string& bytes);
  void wake();

  // The hostile line (sim/modem_chaos.cpp).
  struct Chaos;
  void start_chaos();
  void chaos_send(const std::string& bytes);
  void chaos_noise();

  // Power.
  void toggle_power();
  void boot_done();
  void come_up(bool with_reports);
  void power_down(bool with_report);

  // Input and command lines.
  void process_input();
  void take_command_byte(char byte);
  void take_message_byte(char byte);
  void end_command_line();
  void finish_command();
  void execute(const std::string& line);
  void dispatch(const std::string& body);
  void dispatch_basic(const std::string& body);

  // Answers.
  void info(const std::string& text);
  void ok();
  void error();
  void cms_error(int code);
  void cme_error(int code);
  void answer(const std::string& text);  // one information line and OK

  // Registration.
  void change_registration(int state);
  bool registered() const;
  std::string registration_answer(const char* name, int mode) const;
  std::string registration_report(const char* name, int mode) const;

  // Commands.
  void cmd_identity(Form form, const std::string& text);
  void cmd_cgmr(Form form, const std::string& args);
  void cmd_cgmi(Form form, const std::string& args);
  void cmd_cgmm(Form form, const std::string& args);
  void cmd_cgsn(Form form, const std::string& args);
  void cmd_cpin(Form form, const std::string& args);
  void cmd_csq(Form form, const std::string& args);
  void cmd_cfun(Form form, const std::string& args);
  void cmd_creg(Form form, const std::string& args);
  void cmd_cgreg(Form form, const std::string& args);
  void cmd_cgatt(Form form, const std::string& args);
  void cmd_cgact(Form form, const std::string& args);
  void cmd_cops(Form form, const std::string& args);
  void cmd_chup(Form form, const std::string& args);
  void cmd_cmgf(Form form, const std::string& args);
  void cmd_cmgs(Form form, const std::string& args);
  void cmd_cpms(Form form, const std::string& args);
  void cmd_cmgr(Form form, const std::string& args);
  void cmd_cmgl(Form form, const std::string& args);
  void cmd_cmgd(Form form, const std::string& args);
  void set_report_mode(int& mode, Form form, const std::string& args, const char* name);
  bool sms_usable();
  void dial(const std::string& target);
  void hang_up();
  void send_message();
  StoredSms* stored(int index);

  std::mutex lock_;
  Clock clock_;
  std::function<void()> wakeup_;
  ModemSettings settings_;
  ModemTiming timing_;

  // The schedule: events by time (equal times in the order scheduled), and
  // what waits to go out on the line.
  struct Chunk {
    uint64_t ready_ns;
    std::string bytes;
  };
  std::multimap<uint64_t, std::function<void()>> events_;
  std::deque<Chunk> out_;
  size_t out_pos_ = 0;                 // bytes of the front chunk already sent
  uint64_t line_free_ns_ = 0;          // when the transmitter takes the next byte
  uint64_t now_ = 0;                   // the time the module is at
  uint64_t power_generation_ = 0;      // events of an earlier power cycle are void

  ModemPower power_ = ModemPower::Off;
  bool key_down_ = false;
  uint64_t key_down_since_ = 0;

  std::string received_;
  std::string input_;                  // received, not yet taken by the command processor
  size_t input_pos_ = 0;
  std::string line_;
  bool busy_ = false;                  // a command is running; input waits
  std::vector<std::string> reports_before_answer_;

  bool echo_ = true;
  bool sms_ready_ = false;
  bool text_mode_ = false;
  int creg_mode_ = 0;
  int cgreg_mode_ = 0;
  int registration_ = 0;
  uint64_t registration_generation_ = 0;
  std::map<std::string, size_t> script_uses_;

  bool call_active_ = false;
  std::string dialled_;

  bool entering_message_ = false;
  std::string message_number_;
  std::string message_text_;
  int message_reference_ = 0;
  std::vector<SentSms> sent_;
  std::map<int, StoredSms> store_;

  std::shared_ptr<Chaos> chaos_;       // null unless settings.chaos.seed != 0
};

// ---- configuration from the environment ----
// HWSIM_MODEM=on|off, HWSIM_MODEM_BOOT_MS, HWSIM_MODEM_REG, HWSIM_MODEM_REG_MS,
// HWSIM_MODEM_SIM=ready|absent, HWSIM_MODEM_ECHO=on|off, HWSIM_MODEM_SCRIPT=FILE, HWSIM_MODEM_CALL,
// HWSIM_MODEM_SMS_SEND, HWSIM_MODEM_SMS_SEND_MS, HWSIM_MODEM_SMS=FILE,
// HWSIM_MODEM_BURST=1, HWSIM_MODEM_CHAOS=SEED[:START_MS].
// A wrong value ends the process with a message naming the variable.
ModemSettings modem_settings_from_env();

// The escapes of script replies and message texts: \r, \n, \t, \\.
std::string unescape(const std::string& text);
// One rule per line, COMMAND<TAB>REPLY; lines starting with # and empty lines
// are skipped. False, with the reason, for a line without a TAB.
bool parse_script(const std::string& text, std::vector<ScriptRule>& rules, std::string& error);
// One message per line, sender<TAB>timestamp<TAB>text.
bool parse_sms_file(const std::string& text, std::vector<StoredSms>& messages, std::string& error);

}  // namespace hwsim
