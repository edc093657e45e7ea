// The inside of the virtual module, shared by its parts: the power key and
// start-up, the way from bytes to commands (line discipline, command line,
// command table), the answers as V.250 and the +CMEE setting frame them,
// and the state the command families work on. GsmModule wraps it in a lock;
// the command families (commands_*.cpp) are its handlers.
#pragma once

#include <array>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sim/modem/at/command_line.h"
#include "sim/modem/packet/ip_network.h"
#include "sim/modem/at/line_discipline.h"
#include "sim/modem/at/settings.h"
#include "sim/modem/mux/mux_frame.h"
#include "sim/modem/packet/pdp_contexts.h"
#include "sim/modem/at/scheduler.h"
#include "sim/modem/sim_card/sim_card.h"

namespace hwsim {

// How a command ends: its final result code, or later (a call being set
// up, a message being sent), when the handler calls finish() itself.
struct Result {
  enum class Kind { Ok, Error, Cme, Cms, Code, Later };
  Kind kind = Kind::Ok;
  int code = 0;           // the +CME / +CMS error, or the V.250 result code
  static Result ok() { return {}; }
  static Result error() { return {Kind::Error, 0}; }
  static Result cme(int code) { return {Kind::Cme, code}; }
  static Result cms(int code) { return {Kind::Cms, code}; }
  static Result result_code(int code) { return {Kind::Code, code}; }
  static Result later() { return {Kind::Later, 0}; }
};

// V.250 result codes (numeric with ATV0).
enum ResultCode {
  RESULT_OK = 0,
  RESULT_CONNECT = 1,
  RESULT_RING = 2,
  RESULT_NO_CARRIER = 3,
  RESULT_ERROR = 4,
  RESULT_NO_DIALTONE = 6,
  RESULT_BUSY = 7,
  RESULT_NO_ANSWER = 8,
};

// Errors of 27.007 (+CME) and 27.005 (+CMS) that the module gives.
enum CmeError {
  CME_PHONE_FAILURE = 0,
  CME_NOT_ALLOWED = 3,
  CME_NOT_SUPPORTED = 4,
  CME_SIM_NOT_INSERTED = 10,
  CME_SIM_PIN_REQUIRED = 11,
  CME_SIM_PUK_REQUIRED = 12,
  CME_INCORRECT_PASSWORD = 16,
  CME_MEMORY_FULL = 20,
  CME_INVALID_INDEX = 21,
  CME_NOT_FOUND = 22,
  CME_TEXT_TOO_LONG = 24,
  CME_INVALID_CHARACTERS = 25,
  CME_DIAL_STRING_TOO_LONG = 26,
  CME_INVALID_DIAL_CHARACTERS = 27,
  CME_NO_NETWORK = 30,
  CME_INCORRECT_PARAMETERS = 50,
  CME_UNKNOWN = 100,
  CME_GPRS_UNSPECIFIED = 148,
};
enum CmsError {
  CMS_NOT_ALLOWED = 302,
  CMS_NOT_SUPPORTED = 303,
  CMS_INVALID_PDU_PARAMETER = 304,
  CMS_INVALID_TEXT_PARAMETER = 305,
  CMS_SIM_NOT_INSERTED = 310,
  CMS_SIM_PIN_REQUIRED = 311,
  CMS_SIM_BUSY = 314,
  CMS_SIM_PUK_REQUIRED = 316,
  CMS_INVALID_INDEX = 321,
  CMS_MEMORY_FULL = 322,
  CMS_NO_NETWORK = 331,
  CMS_NO_ACK_EXPECTED = 340,
  CMS_UNKNOWN = 500,
};
const char* cme_text(int code);
const char* cms_text(int code);

// Location area and cell of the network the module registers on (a 2G cell
// id is 16 bits, four hex digits), and the cell's access technology as
// +CREG, +CGREG and +COPS give it: GSM, as on a GSM/GPRS module.
constexpr int ACCESS_TECHNOLOGY_GSM = 0;
constexpr char CELL_LOCATION[] = ",\"3AF2\",\"9AE1\",0";

// The character set of texts on the AT interface (+CSCS).
enum class Charset { Gsm, Ira, Ucs2, Hex };

// What the host sets with commands; power-on (and ATZ, AT&F) brings back
// the defaults.
struct AtSettings {
  bool verbose = true;     // ATV1: results as words
  bool quiet = false;      // ATQ1: no result codes
  int cmee = 1;            // +CMEE: 0 ERROR, 1 numeric, 2 text
  std::array<int, 13> s{}; // S-registers; set_defaults() fills them
  int dcd_mode = 1;        // AT&C
  int dtr_mode = 1;        // AT&D
  int result_set = 4;      // ATX
  int volume = 0;          // ATL
  int speaker = 0;         // ATM
  Charset charset = Charset::Ira;
  bool text_mode = false;  // +CMGF: PDU mode after power-on, as on real modules
  bool show_header = false;  // +CSDH
  int fo = 17, vp = 167, pid = 0, dcs = 0;  // +CSMP
  int cnmi_mode = 2, cnmi_mt = 1, cnmi_bm = 0, cnmi_ds = 0, cnmi_bfr = 0;
  int csms = 0;
  int cmms = 0;            // +CMMS
  int cmer_mode = 0, cmer_ind = 0;  // +CMER
  int creg_mode = 0;
  int cgreg_mode = 0;
  int cops_format = 0;     // 0 long, 1 short, 2 numeric
  bool clip = false;
  bool crc = false;
  bool cusd = false;
  int ctzu = 0;            // +CTZU: the clock follows the network's time
  int ctzr = 0;            // +CTZR: how the network's zone is reported
  int ifc_by_host = 0, ifc_by_module = 0;  // +IFC: flow control each way
  int ipr = 115200;        // +IPR: the line rate (0: detected)
  int icf_format = 3, icf_parity = 3;      // +ICF: 8 data bits, 1 stop bit
  void set_defaults();
};

// A call's state as +CLCC gives it.
enum class CallState { Active = 0, Held = 1, Dialling = 2, Alerting = 3, Incoming = 4, Waiting = 5 };
struct VoiceCall {
  int id = 1;
  bool incoming = false;
  CallState state = CallState::Active;
  std::string number;
  uint64_t token = 0;  // its timers (progress, rings) act only on it
};

// Supplementary services and call settings: the host's (+COLP, +CCWA
// presentation, +CLIR, +CSSN, +CLVL, +CMUT, +CSCB) and the network's
// (call waiting, call forwarding).
struct Forwarding {
  bool registered = false, active = false;
  std::string number;
  int type = 145;
  int time = 20;  // no reply: seconds
};
struct CallSettings {
  bool colp = false;
  bool ccwa_reports = false;
  bool waiting_service = true;  // the network's call waiting, on for voice
  int clir = 0;
  bool cssi = false, cssu = false;
  int volume = 60;
  bool muted = false;
  int cscb_mode = 0;
  std::string cscb_ids, cscb_codings;
  std::array<Forwarding, 4> forwarding{};  // unconditional, busy, no reply, not reachable
};

// What belongs to one command line: the plain line, or one channel of the
// multiplexer (at/multiplexer.cpp), each with its own settings and input.
struct LineState {
  LineDiscipline line;
  AtSettings at;
  std::string input;
  size_t input_pos = 0;
  bool busy = false;
  std::string last_line;
  std::vector<std::string> reports_before_answer;
  bool message_to_store = false;
  int message_status = 2;
  std::string message_number;
  int message_length = 0;
};

// The 27.010 multiplexer, basic option, after AT+CMUX=0: DLCI 0 is the
// control channel, every other DLCI the host opens a command line of its
// own. channel is the line whose state is in the core's fields now; the
// others wait in lines (the plain line as 0, to come back when it closes).
struct MuxState {
  bool active = false;
  bool control_open = false;
  mux::Decoder decoder{mux::MOST_INFORMATION};
  std::map<int, LineState> lines;
  int channel = 0;
  size_t frame_size = 31;  // N1: the information a frame carries
  // Flow control from the host: FC in its MSC stops one channel, FCoff all
  // of them (the control channel goes on); what they would send waits here.
  std::set<int> stopped;
  bool all_stopped = false;
  std::map<int, std::string> held;
};

struct ModemCore {
  ModemCore(ModemSettings settings, Scheduler::Clock clock);

  // ---- the multiplexer (at/multiplexer.cpp) ----
  void start_mux();
  void stop_mux();
  void mux_receive(const std::string& bytes);
  // Puts the state of the line of dlci in the core's fields (0: the plain
  // line, or none while the multiplexer runs).
  void select_channel(int dlci);
  // Reports from the network go to the lowest channel open.
  void network_side();
  void send_frame(int dlci, bool command_response, uint8_t type, bool poll_final, const std::string& info);
  // A command line's bytes in UIH frames on its channel, or held while the
  // host has stopped it; release_held() sends what may go now.
  void send_on_channel(int dlci, const std::string& bytes);
  void release_held();
  MuxState mux;

  // ---- the line ----
  void receive(const std::string& bytes);
  void take_input(const std::string& bytes);  // into the receive buffer, as far as it has room
  void send(const std::string& bytes);  // through the hostile line when it is on

  // ---- power ----
  void power_key(int level);
  void come_up(bool with_reports);
  void power_down(bool with_report);
  void sim_unlocked();  // the PIN was right: the SIM and the network come up
  // The host gave the right PIN (or PUK) to a locked SIM: it says so, and
  // the module goes on as after power-on, SMS Ready a while later.
  void sim_opened();

  // ---- answers, framed as ATV and ATQ say ----
  void info(const std::string& text);                      // one information line
  void info_lines(const std::vector<std::string>& lines);  // one answer of several lines
  // A report of the module's own (or the network's): it leaves after the
  // gap that keeps it apart from what went before (ModemTiming).
  void unsolicited(const std::string& text);
  void unsolicited_lines(const std::vector<std::string>& lines);
  void finish(Result result);  // the final result of a command that ended later
  void final_result(Result result);

  // ---- what the families share ----
  bool registered() const { return registration == 1 || registration == 5; }
  // A new registration state, reported as +CREG and +CGREG ask; leaving the
  // network detaches packet data (by_network: the network's doing, not the
  // module's own, as +CFUN=4 or +COPS=2).
  void change_registration(int state, bool by_network = true);
  // Nothing without a SIM, a PIN still to be given, or before SMS Ready.
  bool sim_usable(Result& refusal, bool sms);
  // Texts between the host's character set and UTF-8.
  std::string to_host(const std::string& utf8) const;
  bool from_host(const std::string& text, std::string& utf8) const;
  // The module's clock (+CCLK) as yy/MM/dd,hh:mm:ss+zz.
  std::string clock_text() const;
  // Sets it: UTC seconds now, and the zone in quarter hours.
  void set_clock(int64_t utc_seconds, int zone_quarters);
  void hold() { busy = true; }  // the command ends later; input waits
  void release();               // ... and now it has

  // ---- input ----
  void process_input();
  void run_line(const std::string& line);
  void run_commands(const std::vector<Command>& commands, size_t from);
  void message_entered(bool send_it, const std::string& text);

  Scheduler sched;
  ModemSettings settings;
  ModemTiming timing;
  LineDiscipline line;
  SimCard sim;
  AtSettings at;

  ModemPower power = ModemPower::Off;
  bool key_down = false;
  uint64_t key_down_since = 0;
  int functionality = 1;  // +CFUN

  // The latest bytes received, for tests: at least RECEIVED_KEPT of them,
  // never more than twice as many.
  static constexpr size_t RECEIVED_KEPT = 1 << 20;
  std::string received;
  // The receive buffer: what comes while it holds INPUT_LIMIT bytes is lost,
  // as at a module whose UART is not read while a command runs.
  static constexpr size_t INPUT_LIMIT = 64 * 1024;
  std::string input;      // received, not yet taken by the line discipline
  size_t input_pos = 0;
  bool busy = false;      // a command is running; input waits
  std::string last_line;  // for A/
  std::vector<std::string> reports_before_answer;
  std::map<std::string, size_t> script_uses;

  bool sms_ready = false;
  int registration = 0;
  uint64_t registration_generation = 0;

  PacketData packet;

  // Voice calls (commands/calls.cpp): at most two, one of them active or
  // being set up, the other held or waiting.
  std::vector<VoiceCall> calls;
  std::string dialled;         // the number of the latest ATD
  uint64_t call_generation = 0;  // gives each call its token
  CallSettings call_settings;

  // The message being entered after AT+CMGS, or AT+CMGW to store it.
  bool message_to_store = false;
  int message_status = 2;      // AT+CMGW: the <stat> it is stored with
  std::string message_number;  // text mode
  int message_length = 0;      // PDU mode: the TPDU's octets
  int message_reference = 0;
  std::vector<SentSms> sent;
  std::string service_centre = "+15550000000";  // +CSCA
  std::vector<int> indicators_seen;  // +CIND's values when last reported
  int broadcast_code = 0;      // the message code of the next cell broadcast
  bool ack_pending = false;
  uint64_t ack_token = 0;      // which +CMT or +CDS the pending acknowledgement is for    // a +CMT or +CDS that +CSMS 1 has the host acknowledge (+CNMA)

  // The real-time clock (+CCLK): the UTC seconds it showed at clock_set_ns
  // on the module's own clock, and its zone in quarter hours.
  int64_t clock_set_s = 0;
  uint64_t clock_set_ns = 0;
  int clock_zone = 0;

  // The data call (data_call.cpp): null when there is none. Online, the
  // host's bytes are PPP's; after the escape the line takes commands while
  // the call holds (ATO goes back, ATH ends it).
  struct DataCall;
  std::shared_ptr<DataCall> data_call;
  bool data_online() const;
  void data_bytes(const std::string& bytes);
  // The call is over (the host's PPP ended, ATH, the line dropped, power):
  // NO CARRIER when report, and command mode.
  void end_data_call(bool report);
  // Packets the network has for the host go into PPP; true when any did.
  void pump_network();
  bool network_pending() const;
  NetworkFactory network_factory;     // null: packets from the host go nowhere
  std::function<void()> network_ready;  // the network has packets (any thread)

  struct Chaos;
  std::shared_ptr<Chaos> chaos;  // null unless settings.chaos.seed != 0
  void start_chaos();
  void chaos_send(const std::string& bytes);
  void chaos_noise();
};

// ---- the command table ----
using Handler = Result (*)(ModemCore& m, const Command& c);
struct CommandEntry {
  const char* name;
  Handler handler;
};
// The families, each in a file of its own.
const std::vector<CommandEntry>& general_commands();
const std::vector<CommandEntry>& network_commands();
const std::vector<CommandEntry>& call_commands();
const std::vector<CommandEntry>& supplementary_service_commands();
const std::vector<CommandEntry>& cell_broadcast_commands();
const std::vector<CommandEntry>& sms_commands();
const std::vector<CommandEntry>& phonebook_commands();
const std::vector<CommandEntry>& packet_commands();
const std::vector<CommandEntry>& data_commands();
const std::vector<CommandEntry>& sim_commands();
const std::vector<CommandEntry>& mux_commands();
const std::vector<CommandEntry>& indicator_commands();
const std::vector<CommandEntry>& time_zone_commands();
const std::vector<CommandEntry>& interface_commands();
// The handler of a command name (upper case), or null.
Handler find_command(const std::string& name);

// The message commands' own: what AT+CMGS's text or PDU becomes; and a
// message from the network, stored and reported with +CMTI, or routed to the
// host with +CMT as +CNMI asks (its first index; 0 when not stored).
void send_entered_message(ModemCore& m, const std::string& text);
// data8: the text is octets of 8-bit data (one message of at most 140);
// message_class: 0 to 3 marks the coding scheme with that class.
struct DeliveryOptions {
  bool data8 = false;
  int message_class = -1;
};
int deliver_message(ModemCore& m, const std::string& sender, const std::string& timestamp,
                    const std::string& text, const DeliveryOptions& options = {});
// Packet data (commands/packet.cpp). Attached: attach wanted and the
// network registered. The +CGREG state follows from both.
bool packet_attached(const ModemCore& m);
int packet_registration_state(const ModemCore& m);
// +CGREG: <state> when the state is no longer what it was before and the
// host asked for reports.
void report_packet_registration(ModemCore& m, int before);
// Brings a defined context up at once (attaching first when the network is
// there) with its addresses, and reports +CGEV: ME PDN ACT; the refusal
// otherwise. For the data-mode side (ATD*99#) as for +CGACT.
Result activate_context(ModemCore& m, int cid);
// Takes an active context down, with +CGEV: ME PDN DEACT or, by_network,
// NW PDN DEACT.
void deactivate_context(ModemCore& m, int cid, bool by_network);
// A +CGEV report, sent, held or dropped as +CGEREP and the link say.
void packet_event(ModemCore& m, const std::string& event);
// The line leaves on-line data mode: reports held meanwhile go out.
void flush_packet_events(ModemCore& m);

// A status report on the message of reference sent to recipient at
// sent_at: +CDS, or stored with +CDSI, as +CNMI <ds> asks.
void deliver_status_report(ModemCore& m, int reference, const std::string& recipient,
                           const std::string& sent_at, int status);

// From the network while the module runs (network_events.cpp): a USSD
// (+CUSD, when +CUSD=1 asked; request: the network waits for an answer)
// and a cell broadcast (+CBM, when +CNMI <bm> 2 asks and +CSCB takes its
// message id).
void network_ussd(ModemCore& m, const std::string& text, bool request);
void cell_broadcast(ModemCore& m, int message_id, const std::string& text);
// The network's time and zone (NITZ; commands/time_zone.cpp): the clock
// follows it after +CTZU=1, and +CTZR says so with +CTZV, +CTZE or +CTZEU.
// dst: the daylight saving hours (0 to 2) within the zone.
void network_time(ModemCore& m, int64_t utc_seconds, int zone_quarters, int dst);

// A call from number: RING (or +CRING) and +CLIP as asked, until ATA
// answers it, ATH refuses it or the caller gives up; while a call is up, a
// waiting call (+CCWA) for +CHLD. Ignored while calls are forwarded
// unconditionally.
void ring(ModemCore& m, const std::string& number);
// ATD*99[...]# (3GPP TS 27.007, 10.2.1.1): a data call on a context.
Result dial_data(ModemCore& m, const std::string& dial);
// ATH in online command mode: true when it ended a data call.
bool hang_up_data(ModemCore& m);
// The other side ends a call (the active one first, else the ringing or
// waiting one): NO CARRIER.
void remote_hang_up(ModemCore& m);
bool call_in_progress(const ModemCore& m);
// +CIEV for each indicator that has changed since the last look, when
// +CMER asks (commands/indicators.cpp).
void indicators_changed(ModemCore& m);  // a call dialled, active or held
void end_all_calls(ModemCore& m);

}  // namespace hwsim
