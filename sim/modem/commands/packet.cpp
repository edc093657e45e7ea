// Packet data as 3GPP TS 27.007, 10.1 gives it: contexts (+CGDCONT), their
// activation (+CGACT) and addresses (+CGPADDR, +CGPIAF), the attach
// (+CGATT), QoS profiles (+CGQREQ, +CGQMIN), credentials (+CGAUTH), the
// class (+CGCLASS) and the event reports (+CGEREP, +CGEV). Attach and
// activation follow the network's registration: a module that loses the
// network is detached, and its contexts with it.
#include <algorithm>
#include <iterator>

#include "sim/modem/at/core.h"

namespace hwsim {
namespace {

// Only the test replies print this text. parse_cid checks against FIRST_CID and LAST_CID instead,
// so a change to those limits has to be made here too.
constexpr char CID_RANGE[] = "(1-16)";
// The PDP types the module carries: its PPP negotiates IPCP alone, so IPv4
// only. A host offered IPV4V6 defines such a context and its pppd asks
// IPv6CP, which the link would reject; a 2G module offers what it carries.
constexpr PdpType TYPES[] = {PdpType::Ip};

bool carried(PdpType type) { return std::find(std::begin(TYPES), std::end(TYPES), type) != std::end(TYPES); }

// An argument that may be left out: its number, or fallback when empty.
bool optional_number(const std::vector<std::string>& args, size_t i, int most, int& value,
                     int fallback = 0) {
  // An index past the end and an empty argument count as the same thing, so "1,,5" and "1" both
  // leave the second value at the fallback. The fallback is not checked against most.
  if (i >= args.size() || args[i].empty()) {
    value = fallback;
    return true;
  }
  // The number is written to value before the limit is checked, so a caller must not use value
  // after a false return. The handlers here parse into locals or a scratch profile and store only
  // once every check has passed.
  return parse_number(args[i], value) && value <= most;
}

// A quoted argument that may be left out (empty then).
bool optional_text(const std::vector<std::string>& args, size_t i, std::string& value) {
  // Clearing first means an omitted argument yields an empty string whatever value held before.
  // False therefore means only that something was given and unquote refused it.
  value.clear();
  return i >= args.size() || args[i].empty() || unquote(args[i], value);
}

// Printable ASCII without the quote that would end it on the line: what an
// APN, a user name or a password may hold.
bool plain_text(const std::string& text, size_t most) {
  // An empty text passes, which is how an omitted APN or user name gets through. The limit counts
  // bytes, and a text of exactly that length is accepted.
  if (text.size() > most) return false;
  // The comparison with the space is strict, so a space is refused as well. Bytes above 0x7F fail
  // whether char is signed (they are negative) or unsigned (they are too large).
  return std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 0x7F && c != '"'; });
}

// Text that is no number gives a plain error, while a number outside the range gives a CME error.
// The refusal is written only on a false return, so callers return it just then.
bool parse_cid(const std::string& text, int& cid, Result& refusal) {
  if (!parse_number(text, cid)) {
    refusal = Result::error();
    return false;
  }
  if (cid < FIRST_CID || cid > LAST_CID) {
    refusal = Result::cme(CME_INCORRECT_PARAMETERS);
    return false;
  }
  return true;
}

// The cids a command names from args[first] on, each defined; every
// defined one when it names none.
bool defined_cids(ModemCore& m, const std::vector<std::string>& args, size_t first,
                  std::vector<int>& cids, Result& refusal) {
  cids.clear();
  // With first = 1, both "+CGACT=1" and "+CGACT=1," select every defined context. If none is
  // defined the list stays empty and the result is still true, so the command succeeds without
  // doing anything.
  if (args.size() <= first || (args.size() == first + 1 && args[first].empty())) {
    for (const auto& entry : m.packet.contexts) cids.push_back(entry.first);
    return true;
  }
  for (size_t i = first; i < args.size(); ++i) {
    int cid = 0;
    if (!parse_cid(args[i], cid, refusal)) return false;
    // Checking that each cid is defined here is what lets show_addresses dereference the lookup
    // without a test. One undefined cid refuses the whole list before the caller has acted on any
    // of it. Duplicates are kept.
    if (!m.packet.context(cid)) {
      refusal = Result::cme(CME_INCORRECT_PARAMETERS);
      return false;
    }
    cids.push_back(cid);
  }
  return true;
}

// Nothing is escaped, so the text must not contain a quote itself. For the APN and the user name,
// plain_text has made sure of that before they are stored.
std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// ---- +CGDCONT ----

Result define_context(ModemCore& m, const Command& c) {
  if (c.form == Form::Read) {
    std::vector<std::string> lines;
    for (const auto& [cid, context] : m.packet.contexts) {
      lines.push_back("+CGDCONT: " + std::to_string(cid) + "," + quoted(pdp_type_name(context.type)) +
                      "," + quoted(context.apn) + "," + quoted(context.static_address) + "," +
                      std::to_string(context.data_compression) + "," +
                      std::to_string(context.header_compression));
    }
    // With no context defined the read sends no information line, just the final result. The other
    // list reads below do the same.
    if (!lines.empty()) m.info_lines(lines);
    return Result::ok();
  }
  if (c.form == Form::Test) {
    std::vector<std::string> lines;
    for (PdpType type : TYPES) {
      lines.push_back(std::string("+CGDCONT: ") + CID_RANGE + "," + quoted(pdp_type_name(type)) +
                      ",,,(0,1),(0,1)");
    }
    m.info_lines(lines);
    return Result::ok();
  }
  if (c.form != Form::Set) return Result::error();
  std::vector<std::string> args = split_arguments(c.args);
  Result refusal;
  int cid = 0;
  if (args.size() > 6) return Result::error();
  if (!parse_cid(args[0], cid, refusal)) return refusal;
  // An active context can be neither redefined nor deleted, because this test comes before both
  // branches. The host has to deactivate it first. Deleting a cid that is not defined succeeds.
  PdpContext* existing = m.packet.context(cid);
  if (existing && existing->active) return Result::cme(CME_NOT_ALLOWED);
  if (args.size() == 1) {  // the cid alone: the context is no more
    m.packet.contexts.erase(cid);
    return Result::ok();
  }
  std::string type_name, apn, address;
  PdpType type = PdpType::Ip;
  int data_compression = 0, header_compression = 0;
  // The type must be given once there is more than the cid, whereas the rest may be left out.
  // "+CGDCONT=1,"IP"" thus stores an empty APN, no static address and both compressions at 0, even
  // if the context had other values before.
  if (!unquote(args[1], type_name) || !optional_text(args, 2, apn) ||
      !optional_text(args, 3, address) || !optional_number(args, 4, 1, data_compression) ||
      !optional_number(args, 5, 1, header_compression)) {
    return Result::error();
  }
  // A type name that parses but is not in TYPES gets the same refusal as an unknown one, so the
  // host sees one answer for whatever the module does not carry.
  if (!parse_pdp_type(type_name, type) || !carried(type)) return Result::cme(CME_NOT_SUPPORTED);
  if (!plain_text(apn, APN_LENGTH)) return Result::cme(CME_INCORRECT_PARAMETERS);
  uint32_t fixed = 0;
  // The parsed number serves only as a check; the context keeps the address as the text the host
  // sent, which is what the read shows again.
  if (!address.empty() && (!carries_ipv4(type) || !parse_ipv4(address, fixed))) {
    return Result::cme(CME_INCORRECT_PARAMETERS);
  }
  // Starting from the existing context keeps what this command does not set, such as the QoS
  // profiles and the credentials from +CGAUTH. Building a fresh one here would lose them on every
  // redefinition.
  PdpContext context = existing ? *existing : PdpContext{};
  context.cid = cid;
  context.type = type;
  context.apn = apn;
  context.static_address = address;
  context.data_compression = data_compression;
  context.header_compression = header_compression;
  m.packet.contexts[cid] = context;
  return Result::ok();
}

// ---- +CGACT ----

Result activation(ModemCore& m, const Command& c) {
  if (c.form == Form::Read) {
    std::vector<std::string> lines;
    for (const auto& [cid, context] : m.packet.contexts) {
      lines.push_back("+CGACT: " + std::to_string(cid) + "," + (context.active ? "1" : "0"));
    }
    if (!lines.empty()) m.info_lines(lines);
    return Result::ok();
  }
  if (c.form == Form::Test) {
    m.info("+CGACT: (0,1)");
    return Result::ok();
  }
  if (c.form != Form::Set) return Result::error();
  std::vector<std::string> args = split_arguments(c.args);
  int state = 0;
  Result refusal;
  std::vector<int> cids;
  if (!parse_number(args[0], state) || state > 1) return Result::error();
  if (!defined_cids(m, args, 1, cids, refusal)) return refusal;
  if (state == 1) {
    // These checks refuse at once, without the network delay, and apply to activation alone:
    // deactivating needs neither a usable SIM nor registration.
    if (!m.sim_usable(refusal, false)) return refusal;
    if (!m.registered()) return Result::cme(CME_NO_NETWORK);
  }
  // The network answers after a while; the command waits for it.
  m.hold();
  // The state and the cids are captured by value because the handler has returned by the time this
  // runs. The SIM or the registration may change during the wait, so activate_context checks both
  // again.
  m.sched.after_ms(m.timing.context_ms, [&m, state, cids] {
    for (int cid : cids) {
      if (state == 0) {
        deactivate_context(m, cid, false);
        continue;
      }
      Result result = activate_context(m, cid);
      if (result.kind != Result::Kind::Ok) {
        // The first failure ends the command, and what came before it stays up. For cids 1, 2 and
        // 3 with 2 refused, 1 remains active and 3 is not tried. Each path must reach finish
        // exactly once, as the command is on hold.
        m.finish(result);
        return;
      }
    }
    m.finish(Result::ok());
  });
  return Result::later();
}

// ---- +CGATT ----

void set_attach(ModemCore& m, bool wanted) {
  // Both old states have to be read before attach_wanted changes, since they are computed from it.
  // The detach event then goes out ahead of any +CGREG report. Contexts are taken down directly,
  // so the host gets the single detach event and no deactivation event for each one.
  bool was_attached = packet_attached(m);
  int before = packet_registration_state(m);
  m.packet.attach_wanted = wanted;
  if (was_attached && !packet_attached(m)) {
    for (auto& entry : m.packet.contexts) m.packet.take_down(entry.second);
    packet_event(m, "ME DETACH");
  }
  report_packet_registration(m, before);
}

Result attach(ModemCore& m, const Command& c) {
  if (c.form == Form::Read) {
    m.info(std::string("+CGATT: ") + (packet_attached(m) ? "1" : "0"));
    return Result::ok();
  }
  if (c.form == Form::Test) {
    m.info("+CGATT: (0,1)");
    return Result::ok();
  }
  if (c.form != Form::Set || (c.args != "0" && c.args != "1")) return Result::error();
  bool wanted = c.args == "1";
  Result refusal;
  // Only attaching needs a usable SIM; a detach is accepted without one. A refusal here leaves the
  // attach wish as it was, unlike the missing network below, where the wish is already stored.
  if (wanted && !m.sim_usable(refusal, false)) return refusal;
  set_attach(m, wanted);
  // Wanted but no network: it attaches as soon as the module registers.
  if (wanted && !m.registered()) return Result::cme(CME_NO_NETWORK);
  return Result::ok();
}

// ---- +CGPADDR, +CGPIAF ----

std::string addresses(const ModemCore& m, const PdpContext& context) {
  std::string out;
  // An active context shows the addresses it holds now, an inactive one its static address. If it
  // has neither, the result is empty and the reply line ends after the cid, as in "+CGPADDR: 1".
  if (context.active) {
    if (carries_ipv4(context.type)) out += "," + quoted(ipv4_text(context.ipv4));
    if (carries_ipv6(context.type)) out += "," + quoted(ipv6_text(context.ipv6, m.packet.ipv6_colon));
  } else if (!context.static_address.empty()) {
    out += "," + quoted(context.static_address);
  }
  return out;
}

Result show_addresses(ModemCore& m, const Command& c) {
  if (c.form == Form::Test) {
    std::string list;
    for (const auto& entry : m.packet.contexts) list += (list.empty() ? "" : ",") + std::to_string(entry.first);
    m.info("+CGPADDR: (" + list + ")");
    return Result::ok();
  }
  if (c.form == Form::Read) return Result::error();
  // The bare command has no arguments, so defined_cids receives an empty list and selects every
  // defined context.
  std::vector<std::string> args = c.form == Form::Set ? split_arguments(c.args) : std::vector<std::string>{};
  std::vector<int> cids;
  Result refusal;
  if (!defined_cids(m, args, 0, cids, refusal)) return refusal;
  std::vector<std::string> lines;
  for (int cid : cids) {
    lines.push_back("+CGPADDR: " + std::to_string(cid) + addresses(m, *m.packet.context(cid)));
  }
  if (!lines.empty()) m.info_lines(lines);
  return Result::ok();
}

// The form of IPv6 addresses: dotted or colon notation; the other choices
// (subnet notation, leading zeros, compression) have their first value only.
Result address_format(ModemCore& m, const Command& c) {
  if (c.form == Form::Read) {
    m.info(std::string("+CGPIAF: ") + (m.packet.ipv6_colon ? "1" : "0") + ",0,0,0");
    return Result::ok();
  }
  if (c.form == Form::Test) {
    m.info("+CGPIAF: (0,1),(0),(0),(0)");
    return Result::ok();
  }
  if (c.form != Form::Set) return Result::error();
  std::vector<std::string> args = split_arguments(c.args);
  int format = 0, other = 0;
  // An empty first argument means 0, the dotted form, and not "leave as it is". The format is
  // stored only after the loop, so a refused later argument changes nothing.
  if (args.size() > 4 || !optional_number(args, 0, 1, format)) return Result::error();
  for (size_t i = 1; i < args.size(); ++i) {
    // A 1 is a valid value that the module does not offer and gets the CME error, while a 2 is out
    // of range and gets the plain one.
    if (!optional_number(args, i, 1, other)) return Result::error();
    if (other != 0) return Result::cme(CME_NOT_SUPPORTED);
  }
  m.packet.ipv6_colon = format == 1;
  return Result::ok();
}

// ---- +CGQREQ, +CGQMIN ----

std::string profile_text(const QosProfile& q) {
  return std::to_string(q.precedence) + "," + std::to_string(q.delay) + "," +
         std::to_string(q.reliability) + "," + std::to_string(q.peak) + "," + std::to_string(q.mean);
}

constexpr int BEST_EFFORT_MEAN = 31;

// Serves both QoS commands: the member pointer picks which profile of the context is read or
// written, and name goes in front of the reply lines. A profile can be set while the context is
// active.
Result qos_profile(ModemCore& m, const Command& c, QosProfile PdpContext::*field, const char* name) {
  if (c.form == Form::Read) {
    std::vector<std::string> lines;
    for (const auto& [cid, context] : m.packet.contexts) {
      lines.push_back(std::string(name) + ": " + std::to_string(cid) + "," + profile_text(context.*field));
    }
    if (!lines.empty()) m.info_lines(lines);
    return Result::ok();
  }
  if (c.form == Form::Test) {
    std::vector<std::string> lines;
    for (PdpType type : TYPES) {
      lines.push_back(std::string(name) + ": " + quoted(pdp_type_name(type)) +
                      ",(0-3),(0-4),(0-5),(0-9),(0-18,31)");
    }
    m.info_lines(lines);
    return Result::ok();
  }
  if (c.form != Form::Set) return Result::error();
  std::vector<std::string> args = split_arguments(c.args);
  int cid = 0;
  Result refusal;
  if (args.size() > 6) return Result::error();
  if (!parse_cid(args[0], cid, refusal)) return refusal;
  PdpContext* context = m.packet.context(cid);
  if (!context) return Result::cme(CME_INCORRECT_PARAMETERS);
  QosProfile q;
  int mean = 0;
  // The mean has a gap in its range: 0 to 18 and 31 are taken, so 19 passes the first limit but is
  // refused by the last test. Omitted values become 0, and do not keep what the profile held.
  if (!optional_number(args, 1, 3, q.precedence) || !optional_number(args, 2, 4, q.delay) ||
      !optional_number(args, 3, 5, q.reliability) || !optional_number(args, 4, 9, q.peak) ||
      !optional_number(args, 5, BEST_EFFORT_MEAN, mean) || (mean > 18 && mean != BEST_EFFORT_MEAN)) {
    return Result::error();
  }
  q.mean = mean;
  context->*field = q;  // the cid alone: back to the subscribed profile
  return Result::ok();
}

Result requested_qos(ModemCore& m, const Command& c) {
  return qos_profile(m, c, &PdpContext::qos_requested, "+CGQREQ");
}
Result minimum_qos(ModemCore& m, const Command& c) {
  return qos_profile(m, c, &PdpContext::qos_minimum, "+CGQMIN");
}

// ---- +CGAUTH ----

// The read shows who, not the password.
Result authentication(ModemCore& m, const Command& c) {
  if (c.form == Form::Read) {
    std::vector<std::string> lines;
    for (const auto& [cid, context] : m.packet.contexts) {
      lines.push_back("+CGAUTH: " + std::to_string(cid) + "," +
                      std::to_string(static_cast<int>(context.auth)) + "," + quoted(context.user));
    }
    if (!lines.empty()) m.info_lines(lines);
    return Result::ok();
  }
  if (c.form == Form::Test) {
    m.info(std::string("+CGAUTH: ") + CID_RANGE + ",(0-2),(0-64),(0-64)");
    return Result::ok();
  }
  if (c.form != Form::Set) return Result::error();
  std::vector<std::string> args = split_arguments(c.args);
  int cid = 0, protocol = 0;
  std::string user, password;
  Result refusal;
  if (args.size() > 4) return Result::error();
  if (!parse_cid(args[0], cid, refusal)) return refusal;
  PdpContext* context = m.packet.context(cid);
  if (!context) return Result::cme(CME_INCORRECT_PARAMETERS);
  if (!optional_number(args, 1, 2, protocol) || !optional_text(args, 2, user) ||
      !optional_text(args, 3, password)) {
    return Result::error();
  }
  // The credentials are checked even when protocol is 0 and they are about to be discarded, so a
  // bad user name is refused there too.
  if (!plain_text(user, CREDENTIAL_LENGTH) || !plain_text(password, CREDENTIAL_LENGTH)) {
    return Result::cme(CME_INCORRECT_PARAMETERS);
  }
  // The cast relies on optional_number having limited protocol to 0 to 2. Protocol 0 also wipes
  // the stored user and password, so turning authentication on again needs both sent anew.
  context->auth = static_cast<AuthProtocol>(protocol);
  context->user = protocol == 0 ? "" : user;
  context->password = protocol == 0 ? "" : password;
  return Result::ok();
}

// ---- +CGEREP, +CGCLASS ----

Result event_reporting(ModemCore& m, const Command& c) {
  PacketData& p = m.packet;
  if (c.form == Form::Read) {
    m.info("+CGEREP: " + std::to_string(p.event_mode) + "," + std::to_string(p.event_buffer));
    return Result::ok();
  }
  if (c.form == Form::Test) {
    m.info("+CGEREP: (0-2),(0,1)");
    return Result::ok();
  }
  if (c.form != Form::Set) return Result::error();
  std::vector<std::string> args = split_arguments(c.args);
  int mode = 0, buffer = 0;
  // Omitted arguments become 0, so "+CGEREP=1" also sets the buffer value to 0 and thereby drops
  // the held events.
  if (args.size() > 2 || !optional_number(args, 0, 2, mode) || !optional_number(args, 1, 1, buffer)) {
    return Result::error();
  }
  p.event_mode = mode;
  p.event_buffer = buffer;
  // Mode 0 leaves the held events alone whatever the buffer value, as packet_event goes on
  // collecting in that mode.
  if (mode != 0) {
    // What was held is dropped, or goes out after this command's OK.
    if (buffer == 0) {
      p.held_events.clear();
    } else {
      m.sched.after_ms(0, [&m] { flush_packet_events(m); });
    }
  }
  return Result::ok();
}

// Class B only: packet data and calls, one at a time.
Result mobile_class(ModemCore& m, const Command& c) {
  if (c.form == Form::Read) {
    m.info("+CGCLASS: \"B\"");
    return Result::ok();
  }
  if (c.form == Form::Test) {
    m.info("+CGCLASS: (\"B\")");
    return Result::ok();
  }
  std::string name;
  if (c.form != Form::Set || !unquote(c.args, name)) return Result::error();
  // Setting the class stores nothing; the one class on offer is confirmed and another name is
  // refused.
  return name == "B" ? Result::ok() : Result::cme(CME_NOT_SUPPORTED);
}

}  // namespace

// Attachment is not stored but derived from the wish and the registration, so it ends with the
// registration and returns with it, without a new +CGATT.
bool packet_attached(const ModemCore& m) { return m.packet.attach_wanted && m.registered(); }

int packet_registration_state(const ModemCore& m) {
  return m.packet.attach_wanted ? m.registration : 0;
}

// The caller must take before from packet_registration_state ahead of its change, as equal states
// send nothing. With registration 1 and the attach wish going from off to on, before is 0 and
// state is 1, so mode 1 sends "+CGREG: 1" and mode 2 adds the location.
void report_packet_registration(ModemCore& m, int before) {
  int state = packet_registration_state(m);
  if (m.power != ModemPower::On || m.at.cgreg_mode == 0 || state == before) return;
  const std::string where = m.at.cgreg_mode == 2 && packet_attached(m) ? CELL_LOCATION : "";
  m.unsolicited("+CGREG: " + std::to_string(state) + where);
}

Result activate_context(ModemCore& m, int cid) {
  PdpContext* context = m.packet.context(cid);
  if (!context) return Result::cme(CME_INCORRECT_PARAMETERS);
  Result refusal;
  if (!m.sim_usable(refusal, false)) return refusal;
  if (!m.registered()) return Result::cme(CME_NO_NETWORK);
  // This comes after the SIM and registration checks, so a refused activation does not switch the
  // attach wish on. The context pointer stays valid across the call, which removes no contexts.
  if (!m.packet.attach_wanted) set_attach(m, true);  // activation attaches first
  // A context that is already up counts as success and sends no second event, so a cid named twice
  // does no harm.
  if (context->active) return Result::ok();
  m.packet.bring_up(*context);
  packet_event(m, "ME PDN ACT " + std::to_string(cid));
  return Result::ok();
}

void deactivate_context(ModemCore& m, int cid, bool by_network) {
  PdpContext* context = m.packet.context(cid);
  // An undefined or inactive cid is passed over in silence, which is why +CGACT=0 reports success
  // for contexts that were already down.
  if (!context || !context->active) return;
  m.packet.take_down(*context);
  packet_event(m, std::string(by_network ? "NW" : "ME") + " PDN DEACT " + std::to_string(cid));
}

void packet_event(ModemCore& m, const std::string& event) {
  PacketData& p = m.packet;
  const std::string text = "+CGEV: " + event;
  // While the link is reserved, mode 1 discards the event and mode 2 holds it. Mode 0 holds it in
  // either case, and with the link free modes 1 and 2 send it straight away. Testing the discard
  // first keeps mode 1 out of the holding branch.
  if (p.event_mode == 1 && p.link_reserved) return;
  if (p.event_mode == 0 || p.link_reserved) {
    // A full list loses its oldest entry, so the host later gets the latest HELD_EVENTS events in
    // the order they happened.
    if (p.held_events.size() == HELD_EVENTS) p.held_events.erase(p.held_events.begin());
    p.held_events.push_back(text);
    return;
  }
  m.unsolicited(text);
}

void flush_packet_events(ModemCore& m) {
  PacketData& p = m.packet;
  // Mode and link are tested again because event_reporting schedules this call for later, when
  // either may have changed. The events then simply stay held.
  if (p.event_mode == 0 || p.link_reserved) return;
  std::vector<std::string> held;
  // Swapping empties the shared list before anything is sent, so no event goes out twice and one
  // held during the sending cannot disturb the loop.
  held.swap(p.held_events);
  for (const std::string& text : held) m.unsolicited(text);
}

const std::vector<CommandEntry>& packet_commands() {
  // The table is built on the first call and not destroyed, so the returned reference stays valid
  // until the process ends. A new command needs its handler entered here to be found.
  static const auto* entries = new std::vector<CommandEntry>{
      {"+CGDCONT", define_context},
      {"+CGACT", activation},
      {"+CGATT", attach},
      {"+CGPADDR", show_addresses},
      {"+CGPIAF", address_format},
      {"+CGQREQ", requested_qos},
      {"+CGQMIN", minimum_qos},
      {"+CGAUTH", authentication},
      {"+CGEREP", event_reporting},
      {"+CGCLASS", mobile_class},
  };
  return *entries;
}

}  // namespace hwsim
