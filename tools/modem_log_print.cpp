// Reading a log of the module's line and printing it as text.
#include "tools/modem_log_print.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstring>
#include <string>

#include "sim/modem/packet/hdlc_framing.h"
#include "sim/modem/packet/ppp_protocol.h"

namespace {

constexpr int FAILURE_STATUS = 1;
constexpr char FROM_HOST = 'H';
constexpr char FROM_MODULE = 'M';
constexpr int64_t NS_PER_US = 1000;
constexpr int64_t US_PER_S = 1000000;
// A pause of this long inside a line shows as a line break.
constexpr int64_t SILENCE_NS = 100 * 1000 * NS_PER_US;
constexpr char LF = '\n';
constexpr char ESCAPE_CHARACTER = '+';

// One record: its direction, its time, its bytes. The time and the count are
// in the machine's byte order, as the board writes them.
struct Record {
  char direction = 0;
  uint64_t t_ns = 0;
  std::string bytes;
};

enum class Read { Record, End, Truncated, NotALog };

constexpr size_t READ_CHUNK = 64 * 1024;

Read readRecord(FILE* in, Record& record) {
  int direction = fgetc(in);
  if (direction == EOF) return Read::End;
  if (direction != FROM_HOST && direction != FROM_MODULE) {
    record.direction = static_cast<char>(direction);
    return Read::NotALog;
  }
  record.direction = static_cast<char>(direction);
  uint32_t count = 0;
  if (fread(&record.t_ns, sizeof record.t_ns, 1, in) != 1 || fread(&count, sizeof count, 1, in) != 1) {
    return Read::Truncated;
  }
  // Read as it comes, so that a count larger than the file takes no memory
  // for what is not there.
  record.bytes.clear();
  char chunk[READ_CHUNK];
  while (record.bytes.size() < count) {
    size_t want = std::min(sizeof chunk, static_cast<size_t>(count) - record.bytes.size());
    size_t got = fread(chunk, 1, want, in);
    record.bytes.append(chunk, got);
    if (got != want) return Read::Truncated;
  }
  return Read::Record;
}

void appendShown(std::string& line, unsigned char byte) {
  switch (byte) {
    case '\r': line += "\\r"; return;
    case '\n': line += "\\n"; return;
    case '\t': line += "\\t"; return;
    case '\\': line += "\\\\"; return;
    default: break;
  }
  if (byte >= 0x20 && byte < 0x7f) {
    line += static_cast<char>(byte);
  } else {
    char hex[5];
    snprintf(hex, sizeof hex, "\\x%02x", byte);
    line += hex;
  }
}

// Builds the lines of the listing, one stretch at a time.
class Listing {
 public:
  explicit Listing(FILE* out) : out_(out) {}
  ~Listing() { endLine(); }

  void add(const Record& record) {
    if (!started_) {
      origin_ns_ = record.t_ns;
      started_ = true;
    }
    if (open_ && (record.direction != direction_ ||
                  static_cast<int64_t>(record.t_ns - last_ns_) >= SILENCE_NS)) {
      endLine();
    }
    for (char byte : record.bytes) {
      if (data_mode_) {
        dataByte(record, static_cast<uint8_t>(byte));
      } else {
        textByte(record, byte);
      }
    }
    last_ns_ = record.t_ns;
  }

 private:
  void textByte(const Record& record, char byte) {
    if (!open_) beginLine(record);
    appendShown(line_, static_cast<unsigned char>(byte));
    if (record.direction == FROM_MODULE) moduleText(byte);
    if (byte == LF) endLine();
  }

  // The module's lines say where data mode begins (CONNECT) and ends (NO
  // CARRIER, or OK after the escape).
  void moduleText(char byte) {
    if (byte != LF) {
      if (byte != '\r') module_line_ += byte;
      return;
    }
    if (!data_mode_ && (module_line_ == "CONNECT" || module_line_.rfind("CONNECT ", 0) == 0)) {
      data_mode_ = true;
      module_between_ = true;
      from_host_ = hwsim::hdlc::Deframer();
      from_module_ = hwsim::hdlc::Deframer();
    } else if (data_mode_ && (module_line_ == "NO CARRIER" || module_line_ == "OK")) {
      data_mode_ = false;
    }
    module_line_.clear();
  }

  // In data mode: PPP frames, one a line; the module's text between its
  // frames, and the host's escape characters outside a frame, as text.
  void dataByte(const Record& record, uint8_t byte) {
    bool module = record.direction == FROM_MODULE;
    hwsim::hdlc::Deframer& deframer = module ? from_module_ : from_host_;
    if (module ? (module_between_ && byte != hwsim::hdlc::FLAG)
               : (byte == ESCAPE_CHARACTER && !deframer.inside_frame())) {
      textByte(record, static_cast<char>(byte));
      return;
    }
    if (open_) endLine();
    bool closing = byte == hwsim::hdlc::FLAG && deframer.inside_frame();
    size_t dropped = deframer.dropped();
    bool good = deframer.feed(byte);
    if (module && byte == hwsim::hdlc::FLAG) module_between_ = closing;
    if (good) {
      hwsim::ppp::Frame frame;
      showFrame(record, hwsim::ppp::split_frame(deframer.frame(), frame)
                            ? "PPP " + hwsim::ppp::describe(frame)
                            : std::string("PPP frame without a protocol"));
    } else if (deframer.dropped() != dropped) {
      showFrame(record, "PPP frame with a bad FCS (dropped)");
    }
  }

  void showFrame(const Record& record, const std::string& text) {
    beginLine(record);
    line_ += text;
    endLine();
  }

  void beginLine(const Record& record) {
    // Records of the two directions are stamped on different threads, so a
    // time may lie a little before the first one.
    int64_t us = static_cast<int64_t>(record.t_ns - origin_ns_) / NS_PER_US;
    const char* sign = us < 0 ? "-" : "";
    if (us < 0) us = -us;
    char stamp[48];
    snprintf(stamp, sizeof stamp, "%s%" PRId64 ".%06" PRId64, sign, us / US_PER_S, us % US_PER_S);
    char head[64];
    snprintf(head, sizeof head, "%12s %c ", stamp, record.direction);
    line_ = head;
    direction_ = record.direction;
    open_ = true;
  }

  void endLine() {
    if (!open_) return;
    fprintf(out_, "%s\n", line_.c_str());
    open_ = false;
  }

  FILE* out_;
  bool data_mode_ = false;
  bool module_between_ = true;  // the module's last flag closed a frame
  std::string module_line_;
  hwsim::hdlc::Deframer from_host_, from_module_;
  bool started_ = false;
  bool open_ = false;
  uint64_t origin_ns_ = 0;
  uint64_t last_ns_ = 0;
  char direction_ = 0;
  std::string line_;
};

}  // namespace

int print_modem_log(const char* path, FILE* out) {
  FILE* in = fopen(path, "rb");
  if (!in) {
    fprintf(stderr, "modem-sim: cannot read the log %s: %s\n", path, strerror(errno));
    return FAILURE_STATUS;
  }
  Read result;
  long at = 0;  // where the record that was read last begins
  Record record;
  {
    Listing listing(out);
    for (;;) {
      at = ftell(in);
      result = readRecord(in, record);
      if (result != Read::Record) break;
      listing.add(record);
    }
  }
  const bool readError = ferror(in) != 0;
  fclose(in);
  fflush(out);
  if (readError) {
    fprintf(stderr, "modem-sim: cannot read the log %s: %s\n", path, strerror(errno));
    return FAILURE_STATUS;
  }
  switch (result) {
    case Read::NotALog:
      fprintf(stderr,
              "modem-sim: %s is not a log of the module's line (HWSIM_MODEM_LOG): the record at "
              "byte %ld begins with 0x%02x, not H or M\n",
              path, at, static_cast<unsigned char>(record.direction));
      return FAILURE_STATUS;
    case Read::Truncated:
      fprintf(stderr, "modem-sim: %s ends inside the record at byte %ld: the log was cut short\n",
              path, at);
      return FAILURE_STATUS;
    default:
      return 0;
  }
}
