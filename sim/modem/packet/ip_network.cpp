// The addresses of the module's packet network.
#include "sim/modem/packet/ip_network.h"

namespace hwsim {
namespace {

constexpr uint32_t NETMASK_24 = 0xffffff00;
constexpr uint32_t GATEWAY_HOST = 1;
constexpr uint32_t DNS_HOST = 3;

}  // namespace

NetworkAddresses network_for(uint32_t host_address) {
  NetworkAddresses a;
  a.host = host_address;
  a.netmask = NETMASK_24;
  uint32_t base = host_address & NETMASK_24;
  uint32_t own = host_address & ~NETMASK_24;
  // The host's own number is skipped: the next one serves.
  uint32_t gateway = own == GATEWAY_HOST ? GATEWAY_HOST + 1 : GATEWAY_HOST;
  uint32_t dns = DNS_HOST;
  while (dns == own || dns == gateway) ++dns;
  a.gateway = base | gateway;
  a.dns = base | dns;
  return a;
}

std::string dotted(uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xff) + "." +
         std::to_string((address >> 8) & 0xff) + "." + std::to_string(address & 0xff);
}

}  // namespace hwsim
