// The packet network behind a data call, as the module sees it: IP packets
// from the host go in, packets for the host come out. Its addresses are one
// /24 of its own; whatever it does beyond them stays on this machine.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace hwsim {

struct NetworkAddresses {
  uint32_t host = 0;     // the address the host was given (host byte order)
  uint32_t gateway = 0;  // the network's side; its ports are this machine's loopback
  uint32_t dns = 0;      // the module's own name server
  uint32_t netmask = 0;
  uint16_t mtu = 1500;   // the largest packet the host takes
};

// The largest packet the network carries (libslirp refuses a larger MTU).
constexpr uint16_t LARGEST_NETWORK_MTU = 65521;

// The addresses of the network a host address is given in: its /24, the
// gateway at .1 and the name server at .3 (or the next ones free).
NetworkAddresses network_for(uint32_t host_address);
// "10.64.0.2" for printing and for the README's examples.
std::string dotted(uint32_t address);

class IpNetwork {
 public:
  virtual ~IpNetwork() = default;
  // A packet from the host; the network may drop it (as any router may).
  virtual void send(const std::string& packet) = 0;
  // The next packet for the host, if one has come; never waits.
  virtual bool receive(std::string& packet) = 0;
};

// Makes the network of a call; ready is called (on any thread, without a
// lock of the module held) when receive() has something. Null when the
// network cannot be brought up: the call then ends.
using NetworkFactory =
    std::function<std::unique_ptr<IpNetwork>(const NetworkAddresses&, std::function<void()> ready)>;

// User-mode networking (libslirp) on a thread of its own: TCP and UDP to the
// gateway reach this machine's loopback, pings to the gateway are answered,
// the name server is the module's own (packet/name_server.h), and packets to any
// other address are dropped, so that nothing leaves the machine.
// Where libslirp is not there (a message says so once) the network drops
// every packet; null when libslirp refuses to start.
std::unique_ptr<IpNetwork> make_slirp_network(const NetworkAddresses& addresses,
                                              std::function<void()> ready);
bool slirp_available();

}  // namespace hwsim
