// What LCP and IPCP negotiate on the module's side (RFC 1661, 6; RFC 1332;
// RFC 1877): the host's options checked, acked, nak'ed with what the module
// takes or rejected, the module's own request adjusted to the host's Naks and
// Rejects, and what each protocol does when it opens and closes.
#include <vector>

#include "sim/modem/packet/network_order.h"
#include "sim/modem/packet/ppp_automaton.h"
#include "sim/modem/packet/ppp_protocol.h"

namespace hwsim {
namespace ppp {
namespace {

constexpr uint16_t SMALLEST_MRU = 128;  // below this, a host is told to take the default

// A magic number for the host that differs from the module's and is not 0.
uint32_t other_magic(uint32_t magic) { return (magic ^ 0x5a5a5a5a) | 1; }

}  // namespace

// ---- LCP ----

uint8_t Session::Lcp::check(const std::vector<Option>& options, std::string& reply) {
  std::string naks, rejects;
  Negotiated next;
  for (const Option& o : options) {
    switch (o.type) {
      case LCP_MRU:
        if (o.data.size() != 2) {
          rejects += option(o.type, o.data);
        } else if (get16(o.data, 0) < SMALLEST_MRU) {
          naks += option(LCP_MRU, be16(DEFAULT_MRU));
        } else if (get16(o.data, 0) > s.settings_.largest_mru) {
          naks += option(LCP_MRU, be16(s.settings_.largest_mru));
        } else {
          next.mru = get16(o.data, 0);
        }
        break;
      case LCP_ACCM:
        if (o.data.size() != 4) {
          rejects += option(o.type, o.data);
        } else {
          next.accm = get32(o.data, 0);
        }
        break;
      case LCP_MAGIC_NUMBER:
        if (o.data.size() != 4) {
          rejects += option(o.type, o.data);
        } else if (get32(o.data, 0) == magic || get32(o.data, 0) == 0) {
          // The same number as ours (a looped-back line) or none: another.
          naks += option(LCP_MAGIC_NUMBER, be32(other_magic(magic)));
        }
        break;
      case LCP_PFC:
        if (!o.data.empty()) rejects += option(o.type, o.data);
        next.pfc = o.data.empty();
        break;
      case LCP_ACFC:
        if (!o.data.empty()) rejects += option(o.type, o.data);
        next.acfc = o.data.empty();
        break;
      default:
        // The network does not authenticate itself to the host, and knows no
        // other option.
        rejects += option(o.type, o.data);
    }
  }
  if (!rejects.empty()) {
    reply = rejects;
    return CONFIGURE_REJECT;
  }
  if (!naks.empty()) {
    reply = naks;
    return CONFIGURE_NAK;
  }
  next.user = s.negotiated_.user;
  pending = next;
  s.negotiated_ = next;
  return CONFIGURE_ACK;
}

void Session::Lcp::nak(const std::vector<Option>& options) {
  for (const Option& o : options) {
    if (o.type == LCP_MAGIC_NUMBER && o.data.size() == 4) {
      magic = get32(o.data, 0) ? get32(o.data, 0) : magic + 1;
    } else if (o.type == LCP_AUTH_PROTOCOL && o.data.size() >= 2) {
      uint16_t wanted = get16(o.data, 0);
      bool chap_md5 = wanted == PROTOCOL_CHAP && o.data.size() == 3 && static_cast<uint8_t>(o.data[2]) == CHAP_MD5;
      bool allowed = required == Auth::Any && (wanted == PROTOCOL_PAP || chap_md5);
      if (allowed) {
        auth = wanted;
      } else if (required == Auth::Any) {
        ask_auth = false;  // any credentials: none are needed either
      } else {
        auth_refused = true;
      }
    }
  }
  if (auth_refused) s.terminate();
}

void Session::Lcp::reject(const std::vector<Option>& options) {
  for (const Option& o : options) {
    switch (o.type) {
      case LCP_AUTH_PROTOCOL:
        if (required == Auth::Any) {
          ask_auth = false;
        } else {
          auth_refused = true;  // the context's credentials are needed
        }
        break;
      case LCP_PFC: send_pfc = false; break;
      case LCP_ACFC: send_acfc = false; break;
      case LCP_MAGIC_NUMBER: send_magic = false; break;
      default: break;
    }
  }
  if (auth_refused) s.terminate();
}

void Session::Lcp::up() {
  s.auth_protocol_ = ask_auth ? auth : 0;
  s.start_echo();
  s.lcp_up();
}

void Session::Lcp::down() {
  // Renegotiation: the upper layers start again once LCP is up.
  s.ipcp_->state = State::Initial;
  if (s.phase_ != Phase::Terminate) s.phase_ = Phase::Establish;
}

void Session::Lcp::finished() { s.lcp_finished(); }

bool Session::Lcp::other(uint8_t code, uint8_t id, const std::string& data) {
  switch (code) {
    case PROTOCOL_REJECT:
      return true;  // the host's loss: it takes IP and its control protocols, or it said so in LCP
    case ECHO_REQUEST:
      if (state == State::Opened) send(ECHO_REPLY, id, be32(magic) + data.substr(data.size() >= 4 ? 4 : data.size()));
      return true;
    case ECHO_REPLY:
    case DISCARD_REQUEST:
      return true;
    default:
      return false;
  }
}

// ---- IPCP ----

const LinkSettings& Session::Ipcp::settings() { return s.settings_; }

uint8_t Session::Ipcp::check(const std::vector<Option>& options, std::string& reply) {
  std::string naks, rejects;
  const LinkSettings& given = settings();
  for (const Option& o : options) {
    uint32_t wanted = 0;
    switch (o.type) {
      case IPCP_ADDRESS: wanted = given.address; break;
      case IPCP_PRIMARY_DNS: wanted = given.dns1; break;
      case IPCP_SECONDARY_DNS: wanted = given.dns2; break;
      default:
        rejects += option(o.type, o.data);  // compression, NBNS, the old address pair
        continue;
    }
    if (o.data.size() != 4 || wanted == 0) {
      rejects += option(o.type, o.data);
    } else if (get32(o.data, 0) != wanted) {
      naks += option(o.type, be32(wanted));  // the network gives the addresses
    }
  }
  if (!rejects.empty()) {
    reply = rejects;
    return CONFIGURE_REJECT;
  }
  if (!naks.empty()) {
    reply = naks;
    return CONFIGURE_NAK;
  }
  return CONFIGURE_ACK;
}

void Session::Ipcp::up() { s.host_.network_up(s.negotiated_); }

}  // namespace ppp
}  // namespace hwsim
