// Data calls (3GPP TS 27.007, 10.2.1.1 for ATD*99#, 10.1.12 for +CGDATA;
// ITU-T V.250, 6.3.8 for O and the escape): CONNECT, then the line is PPP's
// (ppp_session.h) towards the context's network (ip_network.h), until the
// host's PPP ends the link, the escape and ATH, or the line drops.
#include <cstdlib>
#include <random>

#include "sim/modem/at/core.h"
#include "sim/modem/packet/ppp_session.h"

namespace hwsim {
namespace {

constexpr char ESCAPE_CHARACTER = '+';
constexpr int ESCAPE_LENGTH = 3;
constexpr int S_GUARD_TIME = 12;           // S12, in fiftieths of a second
constexpr uint64_t GUARD_UNIT_NS = 20 * NS_PER_MS;
constexpr uint64_t BITS_PER_BYTE = 10;
constexpr uint64_t NS_PER_S = 1000000000ull;
constexpr uint64_t DEFAULT_RATE = 115200;
constexpr uint64_t STANDARD_RATES[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
constexpr uint64_t RATE_TOLERANCE_PARTS = 1000;  // within 0.1%
constexpr int RESULT_SET_WITHOUT_RATE = 0;  // ATX0: CONNECT alone
constexpr char PACKET_SERVICE_CODE[] = "*99";
constexpr char L2P_PPP[] = "PPP";
constexpr char L2P_PPP_NUMERIC[] = "1";
constexpr size_t CHALLENGE_OCTETS = 16;
constexpr int DEFAULT_CID = 1;
// Bytes waiting on the line beyond which the network's packets stay queued
// in the network.
constexpr size_t DOWNLINK_WAITING = 16 * 1024;

uint64_t next_serial = 0;

// What a dial takes from its context.
struct DialContext {
  int cid = DEFAULT_CID;
  uint32_t address = 0;
  ppp::Auth auth = ppp::Auth::Any;
  std::string user, password;
  bool activated = false;  // the call brought the context up, and takes it down
};

}  // namespace

struct ModemCore::DataCall : ppp::Session::Host {
  DataCall(ModemCore& core, const DialContext& context)
      : m(core), cid(context.cid), activated(context.activated) {
    serial = ++next_serial;
    addresses = network_for(context.address);
    ppp::LinkSettings link;
    link.gateway = addresses.gateway;
    link.address = addresses.host;
    link.dns1 = addresses.dns;
    link.dns2 = addresses.dns;
    link.auth = context.auth;
    link.user = context.user;
    link.password = context.password;
    link.largest_mru = LARGEST_NETWORK_MTU;
    std::random_device random;
    link.magic = random() | 1;
    for (size_t i = 0; i < CHALLENGE_OCTETS; ++i) link.challenge += static_cast<char>(random() & 0xff);
    session = std::make_unique<ppp::Session>(link, *this);
  }

  void send_line(const std::string& bytes) override {
    if (online) m.send(bytes);  // in online command mode the link's frames are lost
  }
  void deliver_ip(const std::string& packet) override {
    if (network) network->send(packet);
  }
  void network_up(const ppp::Negotiated& negotiated) override {
    addresses.mtu = negotiated.mru;
    if (!m.network_factory || network) return;
    network = m.network_factory(addresses, m.network_ready);
    if (network) return;
    // No network to carry the call: the module ends the link (Terminate,
    // then NO CARRIER), once the session is off the stack.
    ModemCore& core = m;
    uint64_t mine = serial;
    m.sched.after_ms(0, [&core, mine] {
      if (core.data_call && core.data_call->serial == mine) core.data_call->session->terminate();
    });
  }
  void link_ended() override {
    // The session is still on the stack: the call ends right after.
    ModemCore& core = m;
    uint64_t mine = serial;
    m.sched.after_ms(0, [&core, mine] {
      if (core.data_call && core.data_call->serial == mine) core.end_data_call(true);
    });
  }
  void restart_timer(uint32_t ms) override {
    uint64_t generation = ++timer_generation;
    if (ms == 0) return;
    ModemCore& core = m;
    uint64_t mine = serial;
    m.sched.after_ms(ms, [&core, mine, generation] {
      DataCall* call = core.data_call.get();
      if (call && call->serial == mine && call->timer_generation == generation) call->session->timeout();
    });
  }

  // While the call is held in command mode the host's PPP cannot answer:
  // the echoes wait until the line is back online.
  void echo_timer(uint32_t ms) override {
    uint64_t generation = ++echo_generation;
    if (ms == 0) return;
    ModemCore& core = m;
    uint64_t mine = serial;
    m.sched.after_ms(ms, [&core, mine, generation, ms] {
      DataCall* call = core.data_call.get();
      if (!call || call->serial != mine || call->echo_generation != generation) return;
      if (call->online) {
        call->session->echo_due();
      } else {
        call->echo_timer(ms);
      }
    });
  }

  ModemCore& m;
  int cid;
  bool activated;
  uint64_t serial = 0;
  bool online = true;
  NetworkAddresses addresses;
  std::unique_ptr<ppp::Session> session;
  std::unique_ptr<IpNetwork> network;
  uint64_t timer_generation = 0;
  uint64_t echo_generation = 0;
  uint64_t last_byte_ns = 0;
  int escape_count = 0;
  uint64_t escape_generation = 0;
};

bool ModemCore::data_online() const { return data_call && data_call->online; }

void ModemCore::data_bytes(const std::string& bytes) {
  DataCall& call = *data_call;
  uint64_t now = sched.now();
  uint64_t guard = static_cast<uint64_t>(at.s[S_GUARD_TIME]) * GUARD_UNIT_NS;
  // The escape: a guard time of silence, three escape characters, each
  // within a guard time of the one before, and a guard time of silence.
  for (char c : bytes) {
    bool quiet_before = now - call.last_byte_ns >= guard;
    if (c != ESCAPE_CHARACTER) {
      call.escape_count = 0;
    } else if (call.escape_count == 0) {
      call.escape_count = quiet_before ? 1 : -1;  // -1: not an escape until a pause
    } else if (call.escape_count > 0 && !quiet_before) {
      ++call.escape_count;
    } else {
      call.escape_count = quiet_before ? 1 : -1;
    }
    call.last_byte_ns = now;
  }
  uint64_t generation = ++call.escape_generation;
  if (call.escape_count == ESCAPE_LENGTH) {
    uint64_t mine = call.serial;
    sched.at(now + guard, [this, mine, generation] {
      if (!data_call || data_call->serial != mine || data_call->escape_generation != generation) return;
      data_call->online = false;
      data_call->escape_count = 0;
      line.reset();
      final_result(Result::ok());
      packet.link_reserved = false;
      flush_packet_events(*this);
    });
  }
  call.session->receive(bytes);
}

void ModemCore::end_data_call(bool report) {
  if (!data_call) return;
  int cid = data_call->cid;
  bool activated = data_call->activated;
  data_call.reset();  // and its network with it
  if (report) final_result(Result::result_code(RESULT_NO_CARRIER));
  packet.link_reserved = false;
  if (activated) deactivate_context(*this, cid, false);
  flush_packet_events(*this);
}

void ModemCore::pump_network() {
  if (!data_call) return;
  const PdpContext* context = packet.context(data_call->cid);
  if (!context || !context->active) {
    // Taken down under the call (AT+CGACT=0 after the escape, the network
    // detaching): the call is over.
    data_call->activated = false;
    end_data_call(true);
    return;
  }
  if (!data_call->network) return;
  // Packets move to the line as fast as it sends them; the rest wait in the
  // network's own queue, which drops what it cannot hold, as a router does.
  std::string packet;
  while (sched.queued() < DOWNLINK_WAITING && data_call->network->receive(packet)) {
    data_call->session->send_ip(packet);
  }
}

namespace {

// The line's rate from the time of a byte: the standard rate it is (the
// time of a byte is whole nanoseconds), or as it comes.
uint64_t line_rate(uint64_t byte_ns) {
  if (byte_ns == 0) return DEFAULT_RATE;
  uint64_t rate = (BITS_PER_BYTE * NS_PER_S + byte_ns / 2) / byte_ns;
  for (uint64_t standard : STANDARD_RATES) {
    if (rate * RATE_TOLERANCE_PARTS >= standard * (RATE_TOLERANCE_PARTS - 1) &&
        rate * RATE_TOLERANCE_PARTS <= standard * (RATE_TOLERANCE_PARTS + 1)) {
      return standard;
    }
  }
  return rate;
}

std::string connect_text(ModemCore& m) {
  char s3 = static_cast<char>(m.at.s[3]);
  std::string end = {s3, static_cast<char>(m.at.s[4])};
  if (m.at.quiet) return "";
  if (!m.at.verbose) return std::to_string(RESULT_CONNECT) + s3;
  if (m.at.result_set == RESULT_SET_WITHOUT_RATE) return end + "CONNECT" + end;
  return end + "CONNECT " + std::to_string(line_rate(m.timing.byte_ns)) + end;
}

// The context a dial names; false with the refusal when it cannot carry a call.
// The context comes up for the call if it is not up already.
bool dial_context(ModemCore& m, int cid, DialContext& context, Result& refusal) {
  const PdpContext* defined = m.packet.context(cid);
  if (!defined) {
    refusal = Result::cme(CME_INCORRECT_PARAMETERS);
    return false;
  }
  context.activated = !defined->active;
  refusal = activate_context(m, cid);
  if (refusal.kind != Result::Kind::Ok) return false;
  const PdpContext* up = m.packet.context(cid);
  context.cid = cid;
  context.address = up->ipv4;
  context.auth = up->auth == AuthProtocol::Pap    ? ppp::Auth::Pap
                 : up->auth == AuthProtocol::Chap ? ppp::Auth::Chap
                                                   : ppp::Auth::Any;
  context.user = up->user;
  context.password = up->password;
  return true;
}

// The checks every data call makes, then CONNECT and data mode.
Result connect(ModemCore& m, int cid, bool from_dial) {
  Result refusal;
  if (!m.sim_usable(refusal, false)) return refusal;
  if (m.data_call || !m.calls.empty()) return from_dial ? Result::result_code(RESULT_NO_CARRIER) : Result::cme(CME_NOT_ALLOWED);
  if (!m.registered()) return from_dial ? Result::result_code(RESULT_NO_CARRIER) : Result::cme(CME_NO_NETWORK);
  DialContext context;
  if (!dial_context(m, cid, context, refusal)) {
    return from_dial ? Result::result_code(RESULT_NO_CARRIER) : refusal;
  }
  m.data_call = std::make_shared<ModemCore::DataCall>(m, context);
  m.data_call->last_byte_ns = m.sched.now();
  m.packet.link_reserved = true;
  m.send(connect_text(m));
  m.data_call->session->start();
  return Result::later();
}

// ATO: back to the call after the escape.
Result online(ModemCore& m, const Command& c) {
  if (!c.args.empty() && c.args != "0") return Result::error();
  if (!m.data_call || m.data_call->online) return Result::result_code(RESULT_NO_CARRIER);
  m.data_call->online = true;
  m.data_call->last_byte_ns = m.sched.now();
  m.data_call->escape_count = 0;
  m.packet.link_reserved = true;
  m.send(connect_text(m));
  return Result::later();
}

// +CGDATA=<L2P>,<cid>: PPP only.
Result enter_data(ModemCore& m, const Command& c) {
  if (c.form == Form::Test) {
    m.info("+CGDATA: (\"PPP\")");
    return Result::ok();
  }
  if (c.form != Form::Set && c.form != Form::Exec) return Result::error();
  std::vector<std::string> args = split_arguments(c.args);
  std::string l2p = L2P_PPP;
  int cid = DEFAULT_CID;
  if (!args.empty() && !args[0].empty() && (!unquote(args[0], l2p) || l2p != L2P_PPP)) {
    return Result::cme(CME_NOT_SUPPORTED);
  }
  if (args.size() > 2 || (args.size() == 2 && !parse_number(args[1], cid))) return Result::error();
  return connect(m, cid, false);
}

}  // namespace

Result dial_data(ModemCore& m, const std::string& dial) {
  // *99[*[<called address>][*[<L2P>][*[<cid>]]]]#
  const size_t code = sizeof PACKET_SERVICE_CODE - 1;
  std::string body = dial.substr(code, dial.size() - 1 - code);  // between the code and the '#'

  std::vector<std::string> fields;
  size_t at = 0;
  if (!body.empty()) {
    if (body[0] != '*') return Result::error();
    at = 1;
    for (;;) {
      size_t star = body.find('*', at);
      fields.push_back(body.substr(at, star == std::string::npos ? std::string::npos : star - at));
      if (star == std::string::npos) break;
      at = star + 1;
    }
  }
  if (fields.size() > 3) return Result::error();
  if (fields.size() >= 2 && !fields[1].empty() && fields[1] != L2P_PPP && fields[1] != L2P_PPP_NUMERIC) {
    return Result::result_code(RESULT_NO_CARRIER);
  }
  int cid = DEFAULT_CID;
  if (fields.size() == 3 && !fields[2].empty() && !parse_number(fields[2], cid)) return Result::error();
  return connect(m, cid, true);
}

bool hang_up_data(ModemCore& m) {
  if (!m.data_call) return false;
  m.end_data_call(false);
  return true;
}

const std::vector<CommandEntry>& data_commands() {
  static const auto* entries = new std::vector<CommandEntry>{
      {"O", online},
      {"+CGDATA", enter_data},
  };
  return *entries;
}

}  // namespace hwsim
