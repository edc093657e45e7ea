// The module's packet network on libslirp, loaded when the first call needs
// it, so that the libraries and programs built here need it only where data
// calls reach a network (Debian's libslirp0). libslirp is not thread-safe:
// every call to it is made on the network's own thread, which polls its
// sockets; packets cross to and from the module through two queues. slirp
// speaks Ethernet, so each IP packet gets a header between two made-up
// stations, and slirp's ARP questions for the host are answered here.
#include "sim/modem/packet/ip_network.h"

#if __has_include(<slirp/libslirp.h>)
#include <dlfcn.h>
#include <poll.h>
#include <slirp/libslirp.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/modem/packet/name_server.h"
#include "sim/modem/packet/network_order.h"

namespace hwsim {
namespace {

constexpr size_t ETHERNET_HEADER = 14;
constexpr size_t MAC_OCTETS = 6;
constexpr uint16_t ETHERTYPE_IPV4 = 0x0800;
constexpr uint16_t ETHERTYPE_ARP = 0x0806;
constexpr uint16_t ARP_HARDWARE_ETHERNET = 1;
constexpr uint16_t ARP_REQUEST = 1;
constexpr uint16_t ARP_REPLY = 2;
constexpr size_t ARP_OCTETS = 28;
constexpr size_t IPV4_HEADER = 20;
constexpr uint8_t IPV4_VERSION = 4;
constexpr int LONGEST_POLL_MS = 1000;
constexpr size_t QUEUE_LIMIT = 256;  // packets; beyond it they are dropped as a full router does
// The host's station on slirp's Ethernet (a locally administered address).
constexpr uint8_t HOST_MAC[MAC_OCTETS] = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
constexpr uint8_t BROADCAST_MAC[MAC_OCTETS] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
constexpr uint32_t SLIRP_CONFIG_VERSION = 4;  // disable_dns and disable_dhcp

constexpr char LIBRARY[] = "libslirp.so.0";

// The functions of libslirp used here, found in the library once.
struct SlirpLibrary {
  Slirp* (*create)(const SlirpConfig*, const SlirpCb*, void*) = nullptr;
  void (*cleanup)(Slirp*) = nullptr;
  void (*fill)(Slirp*, uint32_t*, SlirpAddPollCb, void*) = nullptr;
  void (*poll)(Slirp*, int, SlirpGetREventsCb, void*) = nullptr;
  void (*input)(Slirp*, const uint8_t*, int) = nullptr;
  bool loaded = false;
};

template <typename F>
bool find(void* handle, const char* name, F& function) {
  function = reinterpret_cast<F>(dlsym(handle, name));
  return function != nullptr;
}

const SlirpLibrary& library() {
  static const SlirpLibrary* lib = [] {
    auto* l = new SlirpLibrary;
    void* handle = dlopen(LIBRARY, RTLD_NOW | RTLD_LOCAL);
    l->loaded = handle && find(handle, "slirp_new", l->create) && find(handle, "slirp_cleanup", l->cleanup) &&
                find(handle, "slirp_pollfds_fill", l->fill) && find(handle, "slirp_pollfds_poll", l->poll) &&
                find(handle, "slirp_input", l->input);
    if (!l->loaded) {
      std::fprintf(stderr,
                   "hwsim: %s cannot be loaded, so data calls have no network behind them "
                   "(Debian: apt-get install libslirp0)\n",
                   LIBRARY);
    }
    return l;
  }();
  return *lib;
}

in_addr address(uint32_t a) {
  in_addr out{};
  out.s_addr = htonl(a);
  return out;
}
uint64_t monotonic_now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec);
}

struct Timer {
  SlirpTimerCb callback;
  void* opaque;
  int64_t expires_ms = -1;  // -1: not armed
};

class SlirpNetwork : public IpNetwork {
 public:
  SlirpNetwork(const NetworkAddresses& a, std::function<void()> ready)
      : addresses_(a), ready_(std::move(ready)) {
    wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_fd_ < 0) {
      std::fprintf(stderr, "hwsim: cannot make an eventfd for the module's network: %s\n", std::strerror(errno));
      std::exit(1);
    }
    std::memcpy(slirp_mac_, BROADCAST_MAC, MAC_OCTETS);
    // Made here, so that a refusal is known before the call goes on; the
    // network's thread is its only user from then on.
    slirp_ = open_slirp();
    if (slirp_) thread_ = std::thread([this] { run(); });
  }

  ~SlirpNetwork() override {
    if (thread_.joinable()) {
      stop_ = true;
      wake();
      thread_.join();
    }
    for (Timer* t : timers_) delete t;
    ::close(wake_fd_);
  }

  bool started() const { return slirp_ != nullptr; }

  void send(const std::string& packet) override {
    if (packet.size() < IPV4_HEADER || static_cast<uint8_t>(packet[0]) >> 4 != IPV4_VERSION) return;
    std::string answer;
    if (answer_dns(packet, addresses_.dns, addresses_.gateway, answer)) {
      push_to_host(answer);
      return;
    }
    // Only the network's own addresses: slirp would take any other out to the world.
    uint32_t destination = get32(packet, 16);
    if ((destination & addresses_.netmask) != (addresses_.host & addresses_.netmask)) return;
    if (destination == addresses_.dns) return;  // no other service on the name server
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (to_network_.size() >= QUEUE_LIMIT) return;
      to_network_.push_back(packet);
    }
    wake();
  }

  bool receive(std::string& packet) override {
    std::lock_guard<std::mutex> hold(lock_);
    if (to_host_.empty()) return false;
    packet = std::move(to_host_.front());
    to_host_.pop_front();
    return true;
  }

 private:
  void wake() {
    uint64_t one = 1;
    ssize_t n = ::write(wake_fd_, &one, sizeof one);
    (void)n;
  }

  void push_to_host(const std::string& packet) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (to_host_.size() >= QUEUE_LIMIT) return;
      to_host_.push_back(packet);
    }
    if (ready_) ready_();
  }

  // ---- slirp's side, on the network's thread ----

  std::string ethernet(uint16_t type, const uint8_t* destination) {
    std::string frame(reinterpret_cast<const char*>(destination), MAC_OCTETS);
    frame.append(reinterpret_cast<const char*>(HOST_MAC), MAC_OCTETS);
    put16(frame, type);
    return frame;
  }

  // The host's station tells slirp who it is (a reply nobody asked for
  // fills slirp's table), or answers slirp's question.
  void arp_reply(uint32_t target_ip, const uint8_t* target_mac) {
    std::string frame = ethernet(ETHERTYPE_ARP, target_mac);
    put16(frame, ARP_HARDWARE_ETHERNET);
    put16(frame, ETHERTYPE_IPV4);
    frame += static_cast<char>(MAC_OCTETS);
    frame += static_cast<char>(4);
    put16(frame, ARP_REPLY);
    frame.append(reinterpret_cast<const char*>(HOST_MAC), MAC_OCTETS);
    put32(frame, addresses_.host);
    frame.append(reinterpret_cast<const char*>(target_mac), MAC_OCTETS);
    put32(frame, target_ip);
    library().input(slirp_, reinterpret_cast<const uint8_t*>(frame.data()), static_cast<int>(frame.size()));
  }

  void from_slirp(const std::string& frame) {
    if (frame.size() < ETHERNET_HEADER) return;
    std::memcpy(slirp_mac_, frame.data() + MAC_OCTETS, MAC_OCTETS);
    uint16_t type = get16(frame, 2 * MAC_OCTETS);
    if (type == ETHERTYPE_IPV4) {
      push_to_host(frame.substr(ETHERNET_HEADER));
    } else if (type == ETHERTYPE_ARP && frame.size() >= ETHERNET_HEADER + ARP_OCTETS) {
      std::string arp = frame.substr(ETHERNET_HEADER);
      if (get16(arp, 6) == ARP_REQUEST && get32(arp, 24) == addresses_.host) {
        pending_arp_ = get32(arp, 14);
      }
    }
  }

  static ssize_t send_packet(const void* buf, size_t len, void* opaque) {
    static_cast<SlirpNetwork*>(opaque)->from_slirp(std::string(static_cast<const char*>(buf), len));
    return static_cast<ssize_t>(len);
  }
  static void guest_error(const char*, void*) {}
  static int64_t clock_ns(void*) { return static_cast<int64_t>(monotonic_now_ns()); }
  static void* timer_new(SlirpTimerCb cb, void* cb_opaque, void* opaque) {
    auto* self = static_cast<SlirpNetwork*>(opaque);
    self->timers_.push_back(new Timer{cb, cb_opaque, -1});
    return self->timers_.back();
  }
  static void timer_free(void* timer, void* opaque) {
    auto* self = static_cast<SlirpNetwork*>(opaque);
    for (size_t i = 0; i < self->timers_.size(); ++i) {
      if (self->timers_[i] == timer) {
        delete self->timers_[i];
        self->timers_.erase(self->timers_.begin() + static_cast<long>(i));
        return;
      }
    }
  }
  static void timer_mod(void* timer, int64_t expire_ms, void*) { static_cast<Timer*>(timer)->expires_ms = expire_ms; }
  static void register_fd(int, void*) {}
  static void unregister_fd(int, void*) {}
  static void notify(void* opaque) { static_cast<SlirpNetwork*>(opaque)->wake(); }

  static int add_poll(int fd, int events, void* opaque) {
    auto* self = static_cast<SlirpNetwork*>(opaque);
    short e = 0;
    if (events & SLIRP_POLL_IN) e |= POLLIN;
    if (events & SLIRP_POLL_OUT) e |= POLLOUT;
    if (events & SLIRP_POLL_PRI) e |= POLLPRI;
    self->fds_.push_back({fd, e, 0});
    return static_cast<int>(self->fds_.size() - 1);
  }
  static int get_revents(int index, void* opaque) {
    auto* self = static_cast<SlirpNetwork*>(opaque);
    short r = self->fds_[static_cast<size_t>(index)].revents;
    int out = 0;
    if (r & POLLIN) out |= SLIRP_POLL_IN;
    if (r & POLLOUT) out |= SLIRP_POLL_OUT;
    if (r & POLLPRI) out |= SLIRP_POLL_PRI;
    if (r & POLLERR) out |= SLIRP_POLL_ERR;
    if (r & POLLHUP) out |= SLIRP_POLL_HUP;
    return out;
  }

  Slirp* open_slirp() {
    SlirpConfig config{};
    config.version = SLIRP_CONFIG_VERSION;
    config.restricted = 0;
    config.in_enabled = true;
    config.vnetwork = address(addresses_.host & addresses_.netmask);
    config.vnetmask = address(addresses_.netmask);
    config.vhost = address(addresses_.gateway);
    config.in6_enabled = false;
    config.vdhcp_start = address(addresses_.host);
    config.vnameserver = address(addresses_.dns);
    config.if_mtu = addresses_.mtu;
    config.if_mru = addresses_.mtu;
    config.disable_dns = true;   // the module answers names itself
    config.disable_dhcp = true;  // IPCP gave the address
    // libslirp keeps a pointer to its callbacks: they live as long as it.
    SlirpCb& callbacks = callbacks_;
    callbacks.send_packet = send_packet;
    callbacks.guest_error = guest_error;
    callbacks.clock_get_ns = clock_ns;
    callbacks.timer_new = timer_new;
    callbacks.timer_free = timer_free;
    callbacks.timer_mod = timer_mod;
    callbacks.register_poll_fd = register_fd;
    callbacks.unregister_poll_fd = unregister_fd;
    callbacks.notify = notify;
    Slirp* made = library().create(&config, &callbacks, this);
    if (!made) {
      std::fprintf(stderr, "hwsim: libslirp refuses the data call's network (MTU %u): the call ends\n",
                   static_cast<unsigned>(addresses_.mtu));
    }
    return made;
  }

  void run() {
    arp_reply(addresses_.gateway, BROADCAST_MAC);

    while (!stop_) {
      fds_.clear();
      fds_.push_back({wake_fd_, POLLIN, 0});
      uint32_t timeout = LONGEST_POLL_MS;
      library().fill(slirp_, &timeout, add_poll, this);
      int64_t now_ms = static_cast<int64_t>(monotonic_now_ns() / 1000000);
      for (Timer* t : timers_) {
        if (t->expires_ms >= 0) {
          int64_t wait = t->expires_ms > now_ms ? t->expires_ms - now_ms : 0;
          if (wait < timeout) timeout = static_cast<uint32_t>(wait);
        }
      }
      int ready = poll(fds_.data(), fds_.size(), static_cast<int>(timeout));
      if (ready < 0) {
        // Interrupted: nothing is known of the sockets, and slirp is told so.
        for (pollfd& fd : fds_) fd.revents = 0;
      }
      if (fds_[0].revents & POLLIN) {
        uint64_t count;
        ssize_t n = ::read(wake_fd_, &count, sizeof count);
        (void)n;
      }
      // slirp takes its time from here: packets go in after it.
      library().poll(slirp_, ready < 0, get_revents, this);
      std::deque<std::string> packets;
      {
        std::lock_guard<std::mutex> hold(lock_);
        packets.swap(to_network_);
      }
      for (const std::string& packet : packets) {
        std::string frame = ethernet(ETHERTYPE_IPV4, slirp_mac_) + packet;
        library().input(slirp_, reinterpret_cast<const uint8_t*>(frame.data()), static_cast<int>(frame.size()));
      }
      if (pending_arp_) {
        uint32_t asker = pending_arp_;
        pending_arp_ = 0;
        arp_reply(asker, slirp_mac_);
      }
      now_ms = static_cast<int64_t>(monotonic_now_ns() / 1000000);
      std::vector<Timer> due;
      for (Timer* t : timers_) {
        if (t->expires_ms >= 0 && t->expires_ms <= now_ms) {
          t->expires_ms = -1;
          due.push_back(*t);
        }
      }
      for (const Timer& t : due) t.callback(t.opaque);
    }
    library().cleanup(slirp_);
    for (Timer* t : timers_) delete t;
    timers_.clear();
  }

  NetworkAddresses addresses_;
  std::function<void()> ready_;
  int wake_fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex lock_;
  std::deque<std::string> to_network_;
  std::deque<std::string> to_host_;
  // The network thread's own.
  SlirpCb callbacks_{};
  Slirp* slirp_ = nullptr;
  std::vector<pollfd> fds_;
  std::vector<Timer*> timers_;
  uint8_t slirp_mac_[MAC_OCTETS];
  uint32_t pending_arp_ = 0;
};

// Without libslirp: the host's packets go nowhere, and none comes back.
class NoNetwork : public IpNetwork {
 public:
  void send(const std::string&) override {}
  bool receive(std::string&) override { return false; }
};

}  // namespace

bool slirp_available() { return library().loaded; }

std::unique_ptr<IpNetwork> make_slirp_network(const NetworkAddresses& addresses,
                                              std::function<void()> ready) {
  if (!slirp_available()) return std::make_unique<NoNetwork>();
  auto network = std::make_unique<SlirpNetwork>(addresses, std::move(ready));
  if (!network->started()) return nullptr;
  return network;
}

}  // namespace hwsim

#else  // built without libslirp's header: no network

namespace hwsim {

bool slirp_available() { return false; }

// The host's packets go nowhere, and none comes back.
class NoNetwork : public IpNetwork {
 public:
  void send(const std::string&) override {}
  bool receive(std::string&) override { return false; }
};

std::unique_ptr<IpNetwork> make_slirp_network(const NetworkAddresses&, std::function<void()>) {
  return std::make_unique<NoNetwork>();
}

}  // namespace hwsim

#endif
