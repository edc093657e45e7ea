// ModemManager, the modem stack behind NetworkManager, against modem-sim:
// Debian's ModemManager and mmcli, every operation a desktop or a Pi image
// runs on a GSM module, one after the other on one daemon. It runs without
// udev on a bus of its own (dbus-daemon with the configuration below, and
// polkitd, which ModemManager asks), never the machine's. ModemManager takes
// only ports that have a device in sysfs, so in a private mount namespace
// of its own the pty of modem-sim is bound over a serial device node the
// kernel knows (/dev/ttyS0 or the next one with a device), and the rules
// folder it reads without udev over /lib/udev/rules.d, holding its own
// rules and the one a Pi user writes for the UART (ID_MM_DEVICE_PROCESS,
// ID_MM_TTY_BAUDRATE). Nothing outside that namespace sees either mount.
// Skips, saying why, without root, the packages or such a device
// (.ci/run installs the packages).
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "sim/modem/packet/hdlc_framing.h"
#include "sim/modem/packet/ppp_protocol.h"
#include "tests/sim/ppp_peer.h"
#include "tests/support/child.h"
#include "tests/support/files.h"

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::read_file;

const char MODEM_MANAGER[] = "/usr/sbin/ModemManager";
const char MMCLI[] = "/usr/bin/mmcli";
const char DBUS_DAEMON[] = "/usr/bin/dbus-daemon";
const char POLKITD[] = "/usr/lib/polkit-1/polkitd";
const char UNSHARE[] = "/usr/bin/unshare";
const char RULES_FOLDER[] = "/lib/udev/rules.d";

// The rule a Pi user puts in /etc/udev/rules.d for a module on its UART;
// ModemManager's own reading of rules (without udev) takes one assignment
// a line.
std::string uart_rule(const std::string& port) {
  return "ACTION!=\"add|change|move|bind\", GOTO=\"mm_uart_module_end\"\n"
         "SUBSYSTEM==\"tty\", KERNEL==\"" + port + "\", ENV{ID_MM_DEVICE_PROCESS}=\"1\"\n"
         "SUBSYSTEM==\"tty\", KERNEL==\"" + port + "\", ENV{ID_MM_TTY_BAUDRATE}=\"115200\"\n"
         "LABEL=\"mm_uart_module_end\"\n";
}

// A system bus of the test's own: anyone may own a name and talk to anyone.
std::string bus_config(const std::string& socket) {
  return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n  <type>system</type>\n  <listen>unix:path=" + socket + "</listen>\n"
         "  <auth>EXTERNAL</auth>\n  <policy context=\"default\">\n    <allow user=\"*\"/>\n"
         "    <allow own=\"*\"/>\n    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
         "    <allow eavesdrop=\"true\"/>\n    <allow send_requested_reply=\"true\"/>\n"
         "    <allow receive_requested_reply=\"true\"/>\n  </policy>\n</busconfig>\n";
}

// What ModemManager logged for the module's faults it met: no +IFC, the
// operator's name not in the UCS2 it had chosen, no +WS46, the call
// indicator raised at the dial's OK, SIM files missing. None may be in its
// log.
const char* const LOG_COMPLAINTS[] = {
    "cannot enable hardware handshake",
    "couldn't convert operator string 'HWSIM NET'",
    "couldn't load supported modes",
    "Unhandled response",
    "Failed to parse CRSM query result '+CRSM: 148,4'",
};

// The first serial port the kernel knows (a device behind it in sysfs) with
// its node in /dev: the node ModemManager is shown, with modem-sim behind it.
std::string serial_port() {
  for (int i = 0; i < 32; ++i) {
    std::string name = "ttyS" + std::to_string(i);
    struct stat node {};
    if (access(("/sys/class/tty/" + name + "/device").c_str(), F_OK) == 0 &&
        stat(("/dev/" + name).c_str(), &node) == 0 && S_ISCHR(node.st_mode)) {
      return name;
    }
  }
  return "";
}

std::string shell_quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A program of the machine's (never under the cross build's emulator),
// started with its output in a file; it ends with the test's process.
pid_t start(const std::vector<std::string>& args, const std::string& log) {
  testsupport::ReadyProgram program(args.at(0), args, {}, testsupport::ReadyProgram::Origin::Machine);
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    program.exec();
    _exit(127);
  }
  return pid;
}

bool wait_until(double seconds, const std::function<bool()>& done) {
  auto end = Clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return done();
}

#define EXPECT_HAS(text, part) EXPECT_NE((text).find(part), std::string::npos) << (text)

class ModemManager : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "ModemManager's check needs root (a mount namespace, the system bus's daemons)";
    for (const char* program : {MODEM_MANAGER, MMCLI, DBUS_DAEMON, UNSHARE}) {
      if (access(program, X_OK) != 0) {
        GTEST_SKIP() << program << " is not installed (apt-get install modemmanager dbus-daemon util-linux)";
      }
    }
    port_ = serial_port();
    if (port_.empty()) GTEST_SKIP() << "no serial port in /sys/class/tty with a device and a node in /dev to stand in for the UART";
    if (system((std::string(UNSHARE) + " -m --propagation private true 2>/dev/null").c_str()) != 0) {
      GTEST_SKIP() << "no mount namespace can be made here (unshare -m)";
    }
    char folder[] = "/tmp/mm-test-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    chmod(folder, 0755);  // polkitd runs as a user of its own and needs the bus's socket

    // modem-sim, its pty's path on its first line.
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    // The Pi's PL011 interrupts at half its 32-byte receive FIFO, and at
    // its receive timeout: the host reads the module's lines in such loads.
    testsupport::ReadyProgram sim(testsupport::bin_path("modem-sim"),
                                  {"modem-sim", "--control", folder_ + "/control", "--log", folder_ + "/received",
                                   "--host-fifo", "16"},
                                  {{"HWSIM_MODEM_ANSWER_MS", "500"}, {"HWSIM_MODEM_SMS_SEND_MS", "200"}});
    sim_ = fork();
    if (sim_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      sim.exec();
      _exit(127);
    }
    close(out[1]);
    pollfd ready{out[0], POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 10000), 1) << "modem-sim did not start";
    char line[256] = {};
    ssize_t n = read(out[0], line, sizeof line - 1);
    close(out[0]);
    ASSERT_GT(n, 0);
    pty_ = std::string(line, static_cast<size_t>(n));
    pty_ = pty_.substr(0, pty_.find('\n'));
    ASSERT_EQ(pty_.rfind("/dev/pts/", 0), 0u) << pty_;

    // The rules ModemManager reads: its package's, and the UART's.
    std::string rules = folder_ + "/rules";
    ASSERT_EQ(mkdir(rules.c_str(), 0755), 0);
    if (DIR* dir = opendir(RULES_FOLDER)) {
      while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name.find("-mm-") != std::string::npos) {
          std::ofstream(rules + "/" + name) << read_file(std::string(RULES_FOLDER) + "/" + name);
        }
      }
      closedir(dir);
    }
    std::ofstream(rules + "/78-mm-uart-module.rules") << uart_rule(port_);

    std::string socket = folder_ + "/system_bus_socket";
    std::ofstream(folder_ + "/bus.conf") << bus_config(socket);
    bus_ = start({DBUS_DAEMON, "--config-file=" + folder_ + "/bus.conf", "--nofork", "--nopidfile"},
                 folder_ + "/dbus.log");
    ASSERT_TRUE(wait_until(10, [&] { return access(socket.c_str(), F_OK) == 0; })) << read_file(folder_ + "/dbus.log");
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + socket).c_str(), 1);
    if (access(POLKITD, X_OK) == 0) polkit_ = start({POLKITD, "--no-debug"}, folder_ + "/polkit.log");

    // ModemManager in its namespace: the pty over the serial node, the
    // rules over the folder it reads.
    std::string inside = "mount --bind " + shell_quoted(pty_) + " /dev/" + port_ + " && mount --bind " +
                         shell_quoted(rules) + " " + RULES_FOLDER + " && exec " + MODEM_MANAGER +
                         " --test-no-udev --test-no-suspend-resume --log-level=DEBUG --log-timestamps";
    mm_ = start({UNSHARE, "-m", "--propagation", "private", "/bin/sh", "-c", inside}, folder_ + "/mm.log");
    ASSERT_TRUE(wait_until(30, [&] {
      return mmcli("--report-kernel-event=action=add,subsystem=tty,name=" + port_).find("successfully") !=
             std::string::npos;
    })) << log_end("mm.log") << log_end("polkit.log") << log_end("dbus.log");
  }

  void TearDown() override {
    for (pid_t* pid : {&mm_, &polkit_, &bus_, &sim_}) {
      if (*pid <= 0) continue;
      kill(*pid, SIGTERM);
      waitpid(*pid, nullptr, 0);
      *pid = -1;
    }
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    // MM_KEEP=1 keeps the folder: the logs of ModemManager, the bus, polkitd.
    if (!folder_.empty() && !getenv("MM_KEEP")) system(("rm -rf " + shell_quoted(folder_)).c_str());
  }

  // mmcli with the arguments, its output and errors.
  static std::string mmcli(const std::string& arguments) {
    std::string command = std::string("timeout 60 ") + MMCLI + " " + arguments + " 2>&1";
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
  }

  // An object's properties as mmcli -K gives them (key : value).
  static std::map<std::string, std::string> properties(const std::string& object) {
    std::map<std::string, std::string> out;
    std::string text = mmcli(object + " -K");
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(at, end - at);
      size_t colon = line.find(" : ");
      if (colon != std::string::npos) {
        std::string key = line.substr(0, line.find_last_not_of(' ', colon) + 1);
        out[key] = line.substr(colon + 3);
      }
      at = end + 1;
    }
    return out;
  }

  static std::string property(const std::string& object, const std::string& key) {
    auto all = properties(object);
    auto found = all.find(key);
    return found == all.end() ? "" : found->second;
  }

  // A list property: its values joined with ", " (mmcli -K gives a list as
  // key.value[1], key.value[2] ...).
  static std::string list(const std::map<std::string, std::string>& all, const std::string& key) {
    std::string out;
    for (int i = 1;; ++i) {
      auto found = all.find(key + ".value[" + std::to_string(i) + "]");
      if (found == all.end()) break;
      out += (out.empty() ? "" : ", ") + found->second;
    }
    if (out.empty() && all.count(key)) out = all.at(key);
    return out;
  }

  // The object paths of a kind (SMS, Call, Bearer) that a listing names.
  static std::vector<std::string> paths(const std::string& listing, const std::string& kind) {
    std::vector<std::string> out;
    const std::string prefix = "/org/freedesktop/ModemManager1/" + kind + "/";
    for (size_t at = listing.find(prefix); at != std::string::npos; at = listing.find(prefix, at + 1)) {
      size_t end = listing.find_first_not_of("0123456789", at + prefix.size());
      out.push_back(listing.substr(at, end - at));
    }
    return out;
  }

  // An event from the network through modem-sim's control socket.
  bool network_event(const std::vector<std::string>& words) {
    std::vector<std::string> args = {"modem-sim", "--event", folder_ + "/control"};
    args.insert(args.end(), words.begin(), words.end());
    testsupport::ChildOptions options;
    options.timeout_s = 20;
    return testsupport::run_child(testsupport::bin_path("modem-sim"), args, options).status == 0;
  }

  std::string mm_log() { return read_file(folder_ + "/mm.log"); }
  // The end of a daemon's log, for a failure's message.
  std::string log_end(const std::string& name) {
    std::string log = read_file(folder_ + "/" + name);
    return name + ":\n" + (log.size() > 3000 ? log.substr(log.size() - 3000) : log);
  }

  std::string port_, pty_, folder_;
  pid_t sim_ = -1, bus_ = -1, polkit_ = -1, mm_ = -1;
};

const char MODEM[] = "-m any";

// One operation after the other, as a user's desktop runs them; each is
// reported on its own line, and a failed one does not stop the rest.
TEST_F(ModemManager, RunsEveryOperationOfTheModule) {
  std::vector<std::pair<std::string, bool>> outcomes;
  auto operation = [&](const std::string& name, const std::function<void()>& body) {
    SCOPED_TRACE(name);
    int failures_before = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    body();
    const auto* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    bool failed = false;
    for (int i = failures_before; i < result->total_part_count(); ++i) failed |= result->GetTestPartResult(i).failed();
    outcomes.emplace_back(name, !failed);
  };

  operation("probe", [&] {
    ASSERT_TRUE(wait_until(90, [] { return !paths(mmcli("-L"), "Modem").empty(); })) << log_end("mm.log");
    auto modem = properties(MODEM);
    EXPECT_EQ(modem["modem.generic.manufacturer"], "PiGSM Virtual");
    EXPECT_EQ(modem["modem.generic.model"], "VGM-1");
    EXPECT_EQ(modem["modem.generic.revision"], "VGM1.19.0");
    EXPECT_EQ(modem["modem.generic.equipment-identifier"], "990019000000010");
    EXPECT_EQ(modem["modem.generic.plugin"], "generic");
    EXPECT_EQ(modem["modem.generic.primary-port"], port_);
    EXPECT_EQ(list(modem, "modem.generic.supported-ip-families"), "ipv4") << "the PDP types the module carries";
  });

  operation("SIM", [&] {
    auto sim = properties("-i any");
    EXPECT_EQ(sim["sim.properties.imsi"], "001010000019190");
    EXPECT_EQ(sim["sim.properties.iccid"], "8900101000001919001");
    EXPECT_EQ(sim["sim.properties.operator-code"], "00101");
    // The SIM's PIN is off: VERIFY's retry query answers 9000 for it, and the
    // counts of the others come from +CSIM.
    std::string retries = list(properties(MODEM), "modem.generic.unlock-retries");
    EXPECT_HAS(retries, "sim-puk (10)");
    EXPECT_HAS(retries, "sim-pin2 (3)");
  });

  operation("enable and register", [&] {
    EXPECT_HAS(mmcli(std::string(MODEM) + " -e"), "successfully enabled");
    // The state, the access technology and the signal come each in its own
    // time after the enable.
    std::map<std::string, std::string> modem;
    EXPECT_TRUE(wait_until(60, [&] {
      modem = properties(MODEM);
      return modem["modem.generic.state"] == "registered" && modem["modem.generic.access-technologies"] != "--" &&
             modem["modem.generic.signal-quality.value"] != "0";
    })) << modem["modem.generic.state"];
    EXPECT_EQ(modem["modem.3gpp.registration-state"], "home");
    EXPECT_EQ(modem["modem.3gpp.operator-code"], "00101");
    EXPECT_EQ(modem["modem.3gpp.operator-name"], "HWSIM NET");
    EXPECT_NE(modem["modem.generic.access-technologies"], "--");
    EXPECT_NE(modem["modem.generic.signal-quality.value"], "0");
    EXPECT_NE(list(modem, "modem.generic.supported-modes"), "") << "the modes from +WS46";
  });

  operation("SMS out", [&] {
    std::string created = mmcli(std::string(MODEM) + " --messaging-create-sms=\"text='Hello from ModemManager',number='+15551234567'\"");
    auto sms = paths(created, "SMS");
    ASSERT_EQ(sms.size(), 1u) << created;
    EXPECT_HAS(mmcli("-s " + sms[0] + " --send"), "successfully sent");
    EXPECT_EQ(property("-s " + sms[0], "sms.properties.state"), "sent");
    EXPECT_HAS(read_file(folder_ + "/received"), "AT+CMGS=");
  });

  operation("SMS in", [&] {
    ASSERT_TRUE(network_event({"sms", "+447700900123", "Hi ModemManager"}));
    std::string found;
    EXPECT_TRUE(wait_until(30, [&] {
      for (const std::string& sms : paths(mmcli(std::string(MODEM) + " --messaging-list-sms"), "SMS")) {
        auto p = properties("-s " + sms);
        if (p["sms.properties.state"] == "received" && p["sms.content.number"] == "+447700900123") {
          found = p["sms.content.text"];
          return true;
        }
      }
      return false;
    }));
    EXPECT_EQ(found, "Hi ModemManager");
  });

  operation("voice call out", [&] {
    std::string created = mmcli(std::string(MODEM) + " --voice-create-call=number=+15550100200");
    auto calls = paths(created, "Call");
    ASSERT_EQ(calls.size(), 1u) << created;
    EXPECT_HAS(mmcli("-o " + calls[0] + " --start"), "successfully started");
    EXPECT_TRUE(wait_until(20, [&] { return property("-o " + calls[0], "call.properties.state") == "active"; }));
    EXPECT_HAS(mmcli("-o " + calls[0] + " --hangup"), "successfully hung up");
    EXPECT_EQ(property("-o " + calls[0], "call.properties.state"), "terminated");
    mmcli(std::string(MODEM) + " --voice-delete-call=" + calls[0]);
  });

  operation("voice call in, the remote hang-up", [&] {
    ASSERT_TRUE(network_event({"call", "+15557770000"}));
    std::string call;
    EXPECT_TRUE(wait_until(20, [&] {
      for (const std::string& c : paths(mmcli(std::string(MODEM) + " --voice-list-calls"), "Call")) {
        if (property("-o " + c, "call.properties.state") == "ringing-in") call = c;
      }
      return !call.empty();
    }));
    ASSERT_FALSE(call.empty());
    EXPECT_EQ(property("-o " + call, "call.properties.number"), "+15557770000");
    EXPECT_HAS(mmcli("-o " + call + " --accept"), "successfully accepted");
    EXPECT_TRUE(wait_until(20, [&] { return property("-o " + call, "call.properties.state") == "active"; }));
    ASSERT_TRUE(network_event({"hangup"}));
    EXPECT_TRUE(wait_until(60, [&] { return property("-o " + call, "call.properties.state") == "terminated"; }))
        << log_end("mm.log") << log_end("received");
    mmcli(std::string(MODEM) + " --voice-delete-call=" + call);
  });

  operation("USSD", [&] {
    EXPECT_HAS(mmcli(std::string(MODEM) + " --3gpp-ussd-initiate='*100#'"), "Your balance is");
  });

  operation("location", [&] {
    EXPECT_HAS(mmcli(std::string(MODEM) + " --location-enable-3gpp"), "successfully");
    auto location = properties(std::string(MODEM) + " --location-get");
    EXPECT_EQ(location["modem.location.3gpp.mcc"], "001");
    EXPECT_EQ(location["modem.location.3gpp.mnc"], "01");
    EXPECT_EQ(location["modem.location.3gpp.lac"], "3AF2");
    EXPECT_EQ(location["modem.location.3gpp.cid"], "00009AE1");
  });

  operation("time", [&] {
    auto time = properties(std::string(MODEM) + " --time");
    EXPECT_NE(time["modem.time.current"], "") << mmcli(std::string(MODEM) + " --time");
  });

  operation("extended signal", [&] {
    EXPECT_HAS(mmcli(std::string(MODEM) + " --signal-setup=2"), "uccessfully setup");
    EXPECT_TRUE(wait_until(15, [] {
      std::string rssi = property(std::string(MODEM) + " --signal-get", "modem.signal.gsm.rssi");
      return !rssi.empty() && rssi != "--";
    })) << mmcli(std::string(MODEM) + " --signal-get");
  });

  operation("data bearer to CONNECT and LCP", [&] {
    std::string connected = mmcli(std::string(MODEM) + " --simple-connect=\"apn=internet\"");
    EXPECT_HAS(connected, "successfully connected");
    auto bearers = paths(mmcli(std::string(MODEM)), "Bearer");
    ASSERT_FALSE(bearers.empty());
    auto bearer = properties("-b " + bearers[0]);
    EXPECT_EQ(bearer["bearer.status.connected"], "yes");
    EXPECT_EQ(bearer["bearer.ipv4-config.method"], "ppp");
    EXPECT_HAS(read_file(folder_ + "/received"), "ATD*99");
    // The host's PPP, as pppd starts it on the port ModemManager left in
    // data mode: its request brings the module's own and its Ack.
    int fd = open(pty_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string request = hwsim::peer::frame(
        hwsim::ppp::PROTOCOL_LCP,
        hwsim::peer::control(hwsim::ppp::CONFIGURE_REQUEST, 1,
                             hwsim::peer::option(hwsim::ppp::LCP_ACCM, hwsim::peer::be32(0)) +
                                 hwsim::peer::option(hwsim::ppp::LCP_MAGIC_NUMBER, hwsim::peer::be32(0x01020304))));
    ASSERT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    hwsim::peer::Peer host([fd](const std::string& bytes) {
      if (!bytes.empty() && write(fd, bytes.data(), bytes.size()) < 0) return std::string();
      std::string got;
      pollfd in{fd, POLLIN, 0};
      while (poll(&in, 1, 100) == 1) {
        char buffer[512];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
      }
      return got;
    });
    hwsim::peer::Packet theirs, ack;
    EXPECT_TRUE(host.expect(hwsim::ppp::PROTOCOL_LCP, hwsim::ppp::CONFIGURE_REQUEST, theirs));
    EXPECT_TRUE(host.expect(hwsim::ppp::PROTOCOL_LCP, hwsim::ppp::CONFIGURE_ACK, ack));
    EXPECT_EQ(ack.id, 1);
    // pppd leaves with a Terminate-Request; the module says NO CARRIER.
    host.send(hwsim::ppp::PROTOCOL_LCP, hwsim::peer::control(hwsim::ppp::TERMINATE_REQUEST, 2, ""));
    hwsim::peer::Packet terminated;
    EXPECT_TRUE(host.expect(hwsim::ppp::PROTOCOL_LCP, hwsim::ppp::TERMINATE_ACK, terminated));
    close(fd);
    EXPECT_HAS(mmcli(std::string(MODEM) + " --simple-disconnect"), "successfully disconnected");
    EXPECT_TRUE(wait_until(30, [] { return property(MODEM, "modem.generic.state") == "registered"; }));
  });

  operation("ModemManager's log", [&] {
    std::string log = mm_log();
    for (const char* complaint : LOG_COMPLAINTS) {
      size_t at = log.find(complaint);
      EXPECT_EQ(at, std::string::npos) << log.substr(log.rfind('\n', at) + 1, 200);
    }
  });

  for (const auto& outcome : outcomes) std::cout << "  " << (outcome.second ? "pass" : "FAIL") << "  " << outcome.first << "\n";
}

}  // namespace
