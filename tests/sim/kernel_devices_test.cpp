// The kernel's character devices on the simulated board, through the seam
// as the layer's kernel path reaches them: the chips by label and their line
// names, line requests and their refusals (EBUSY, EINVAL), i2c-dev's and
// spidev's (ENOTTY, EINVAL, EOPNOTSUPP), and strict mode's end for a refusal
// that only a program's mistake brings. The suite runs on the lenient board
// (its refusals are the point) and on a Pi 5 board too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/gpio.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <linux/spi/spidev.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <iterator>
#include <vector>
#include <string>

#include "hw/platform.h"
#include "sim/sim.h"
#include "tests/support/child.h"

namespace {

// Chooses between the two sets of expectations below; a board with any SoC other than BCM2712 is
// held to the PI3 tables.
bool pi5() { return hwsim::soc() == hwsim::Soc::BCM2712; }

// A failed open is recorded without ending the case, and the negative descriptor is handed back.
// The caller owns the descriptor and closes it with board_device_close.
int openNode(const char* path) {
  int fd = board_device_open(path, O_RDWR);
  EXPECT_GE(fd, 0) << path << ": " << strerror(errno);
  return fd;
}

// The ioctl's errno, 0 when it succeeded.
int refusal(int fd, unsigned long request, void* arg) {
  // Clearing errno first keeps a stale value from passing for this call's refusal. A positive
  // return, such as I2C_RDWR's message count, also comes out as 0 as long as the call leaves errno
  // alone, so cases that check a count call board_device_ioctl themselves.
  errno = 0;
  return board_device_ioctl(fd, request, arg) == 0 ? 0 : errno;
}

gpio_v2_line_request requestOf(int line, uint64_t flags) {
  gpio_v2_line_request r;
  // The v2 GPIO interface wants its padding zero, and a zero num_attrs means no attributes, so a
  // caller that needs one fills it in afterwards.
  memset(&r, 0, sizeof r);
  r.offsets[0] = static_cast<uint32_t>(line);
  r.num_lines = 1;
  r.config.flags = flags;
  // This name is what gpio_line_consumer reports later while the line is held.
  snprintf(r.consumer, sizeof r.consumer, "test");
  return r;
}

TEST(KernelDevices, ThePinChipIsKnownByItsLabelAndNamesItsLinesAsTheBoardsDeviceTree) {
  struct Chip {
    const char* node;
    const char* label;
    uint32_t lines;
  };
  // Order matters in both tables: the chip that carries the header pins is entry 1 here and entry
  // 0 in the PI3 table, and the checks after the loop index by that.
  static const Chip PI5_CHIPS[] = {{"/dev/gpiochip0", "gpio-brcmstb@107d508500", 32},
                                   {"/dev/gpiochip4", "pinctrl-rp1", 54}};
  static const Chip PI3_CHIPS[] = {{"/dev/gpiochip0", "pinctrl-bcm2835", 54},
                                   {"/dev/gpiochip1", "raspberrypi-exp-gpio", 8}};
  const Chip* chips = pi5() ? PI5_CHIPS : PI3_CHIPS;
  // The bound is fixed because chips is a bare pointer; both tables must keep two entries.
  for (int i = 0; i < 2; ++i) {
    const Chip& c = chips[i];
    SCOPED_TRACE(c.node);
    int fd = openNode(c.node);
    gpiochip_info info;
    ASSERT_EQ(refusal(fd, GPIO_GET_CHIPINFO_IOCTL, &info), 0);
    EXPECT_EQ(std::string(info.label), std::string(c.label));
    EXPECT_EQ(info.lines, c.lines);
    board_device_close(fd);
  }
  EXPECT_EQ(hwsim::gpio_chip_node(), chips[pi5() ? 1 : 0].node);
  EXPECT_EQ(hwsim::gpio_chip_label(), chips[pi5() ? 1 : 0].label);
  int fd = openNode(hwsim::gpio_chip_node().c_str());
  struct Name {
    int line;
    const char* name;
  };
  static const Name PI5_NAMES[] = {{0, "ID_SDA"}, {2, "GPIO2"}, {4, "GPIO4"}, {27, "GPIO27"}};
  static const Name PI3_NAMES[] = {{0, "ID_SDA"},    {2, "SDA1"}, {4, "GPIO_GCLK"},
                                   {8, "SPI_CE0_N"}, {14, "TXD1"}, {27, "GPIO27"}};
  // The two name tables differ in length, so they are copied into a vector that the loop below can
  // walk either way.
  const std::vector<Name> names = pi5() ? std::vector<Name>(std::begin(PI5_NAMES), std::end(PI5_NAMES))
                                        : std::vector<Name>(std::begin(PI3_NAMES), std::end(PI3_NAMES));
  for (const auto& [line, name] : names) {
    gpio_v2_line_info info;
    memset(&info, 0, sizeof info);
    // The offset is the input of this ioctl; the kernel side fills in the name, flags and consumer
    // of that line.
    info.offset = static_cast<uint32_t>(line);
    ASSERT_EQ(refusal(fd, GPIO_V2_GET_LINEINFO_IOCTL, &info), 0);
    EXPECT_EQ(std::string(info.name), std::string(name)) << "line " << line;
  }
  board_device_close(fd);
}

TEST(KernelDevices, ALineHeldElsewhereIsBusyAndItsConsumerNamed) {
  hwsim::reset();
  int chip = openNode(hwsim::gpio_chip_node().c_str());
  // Stands in for another driver owning the line, so the request below meets a holder that has no
  // descriptor in this test.
  hwsim::gpio_line_hold(17, "gpio-keys");
  gpio_v2_line_request r = requestOf(17, GPIO_V2_LINE_FLAG_INPUT);
  EXPECT_EQ(refusal(chip, GPIO_V2_GET_LINE_IOCTL, &r), EBUSY);
  gpio_v2_line_info info;
  memset(&info, 0, sizeof info);
  info.offset = 17;
  ASSERT_EQ(refusal(chip, GPIO_V2_GET_LINEINFO_IOCTL, &info), 0);
  EXPECT_EQ(std::string(info.consumer), "gpio-keys");
  EXPECT_NE(info.flags & GPIO_V2_LINE_FLAG_USED, 0u);
  hwsim::gpio_line_release(17);

  // Requested here, a second request of the line is busy until the first
  // one's descriptor is closed.
  ASSERT_EQ(refusal(chip, GPIO_V2_GET_LINE_IOCTL, &r), 0);
  // A separate struct, because r.fd holds the descriptor of the granted request and is needed to
  // release the line.
  gpio_v2_line_request again = requestOf(17, GPIO_V2_LINE_FLAG_INPUT);
  EXPECT_EQ(refusal(chip, GPIO_V2_GET_LINE_IOCTL, &again), EBUSY);
  EXPECT_EQ(hwsim::gpio_line_consumer(17), "test");
  // The line belongs to the request's descriptor, not to the chip's: closing r.fd frees it while
  // the chip stays open, and the request refused above then succeeds unchanged.
  board_device_close(r.fd);
  EXPECT_EQ(hwsim::gpio_line_consumer(17), "");
  EXPECT_EQ(refusal(chip, GPIO_V2_GET_LINE_IOCTL, &again), 0);
  board_device_close(again.fd);
  board_device_close(chip);
}

TEST(KernelDevices, ALineRequestDrivesThePinAndReportsItsEdges) {
  hwsim::reset();
  int chip = openNode(hwsim::gpio_chip_node().c_str());
  gpio_v2_line_request out = requestOf(17, GPIO_V2_LINE_FLAG_OUTPUT);
  out.config.num_attrs = 1;
  out.config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
  out.config.attrs[0].attr.values = 1;
  out.config.attrs[0].mask = 1;
  ASSERT_EQ(refusal(chip, GPIO_V2_GET_LINE_IOCTL, &out), 0);
  EXPECT_EQ(hwsim::pin_level(17), 1) << "the initial value";
  // The fields are bits, then mask: bit 0 is selected by the mask and set to 0, which pulls pin 17
  // low.
  gpio_v2_line_values low = {0, 1};
  ASSERT_EQ(refusal(out.fd, GPIO_V2_LINE_SET_VALUES_IOCTL, &low), 0);
  EXPECT_EQ(hwsim::pin_level(17), 0);

  gpio_v2_line_request in = requestOf(22, GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_EDGE_RISING);
  ASSERT_EQ(refusal(chip, GPIO_V2_GET_LINE_IOCTL, &in), 0);
  gpio_v2_line_values set = {1, 1};
  EXPECT_EQ(refusal(in.fd, GPIO_V2_LINE_SET_VALUES_IOCTL, &set), EPERM) << "an input takes no value";
  // High, low, high gives two rising edges with a falling one between them. The request asked for
  // rising edges alone, so two events are expected, not three.
  hwsim::drive_pin(22, 1);
  hwsim::drive_pin(22, 0);
  hwsim::drive_pin(22, 1);
  struct pollfd entry = {in.fd, POLLIN, 0};
  // A zero timeout means the poll does not wait: the events must already be queued when drive_pin
  // returns.
  ASSERT_EQ(board_poll(&entry, 1, 0), 1);
  gpio_v2_line_event events[4];
  // There is room for four events, yet the read returns just the two that are queued, as a byte
  // count of whole events.
  ASSERT_EQ(board_device_read(in.fd, events, sizeof events), static_cast<ssize_t>(2 * sizeof events[0]));
  EXPECT_EQ(events[0].id, uint32_t{GPIO_V2_LINE_EVENT_RISING_EDGE});
  EXPECT_EQ(events[0].offset, 22u);
  // Sequence numbers of a line start at 1, so the second event carries 2.
  EXPECT_EQ(events[1].line_seqno, 2u);
  EXPECT_LE(events[0].timestamp_ns, events[1].timestamp_ns);
  EXPECT_EQ(board_poll(&entry, 1, 0), 0) << "all taken";
  // Takes the outside drive off the pin, so that its level does not stay forced after this case.
  hwsim::release_pin(22);
  board_device_close(in.fd);
  board_device_close(out.fd);
  board_device_close(chip);
}

TEST(KernelDevices, MalformedRequestsAndUnknownIoctlsAreRefusedAsTheKernelDoes) {
  int chip = openNode(hwsim::gpio_chip_node().c_str());
  // Each entry breaks one rule of the flags, and its name is printed when the refusal is not
  // EINVAL.
  struct {
    const char* name;
    uint64_t flags;
  } flagCases[] = {
      {"input and output", GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_OUTPUT},
      {"edges without input", GPIO_V2_LINE_FLAG_EDGE_RISING},
      {"bias without a direction", GPIO_V2_LINE_FLAG_BIAS_PULL_UP},
      {"two biases", GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_BIAS_PULL_UP | GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN},
      {"open drain on an input", GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_OPEN_DRAIN},
      {"an unknown flag", GPIO_V2_LINE_FLAG_INPUT | (1ull << 40)},
  };
  for (const auto& c : flagCases) {
    gpio_v2_line_request r = requestOf(23, c.flags);
    EXPECT_EQ(refusal(chip, GPIO_V2_GET_LINE_IOCTL, &r), EINVAL) << c.name;
  }
  // Offset 200 lies past the 54 lines that the pin chip has on either board.
  gpio_v2_line_request beyond = requestOf(200, GPIO_V2_LINE_FLAG_INPUT);
  EXPECT_EQ(refusal(chip, GPIO_V2_GET_LINE_IOCTL, &beyond), EINVAL);
  int unused = 0;
  // The GPIO chip answers an unknown ioctl with EINVAL, whereas the i2c-dev and spidev nodes below
  // answer theirs with ENOTTY.
  EXPECT_EQ(refusal(chip, GPIO_GET_LINEHANDLE_IOCTL + 0x100, &unused), EINVAL) << "an ioctl the chip lacks";
  board_device_close(chip);

  int bus = openNode("/dev/i2c-1");
  unsigned long functions = 0;
  ASSERT_EQ(refusal(bus, I2C_FUNCS, &functions), 0);
  EXPECT_NE(functions & I2C_FUNC_I2C, 0u);
  EXPECT_EQ(refusal(bus, I2C_PEC + 0x40, &unused), ENOTTY);
  uint8_t byte = 0;
  // The read stands at index 0 with a write after it, the order that is refused; the
  // write-then-read pair in the next case is accepted.
  i2c_msg readFirst[] = {{0x50, I2C_M_RD, 1, &byte}, {0x50, 0, 1, &byte}};
  i2c_rdwr_ioctl_data two = {readFirst, 2};
  EXPECT_EQ(refusal(bus, I2C_RDWR, &two), EOPNOTSUPP) << "a read only as the last message";
  // One byte more than the 8192 that i2c-dev allows in a message.
  std::vector<uint8_t> big(8193);
  i2c_msg tooLong[] = {{0x50, 0, 8193, big.data()}};
  i2c_rdwr_ioctl_data one = {tooLong, 1};
  EXPECT_EQ(refusal(bus, I2C_RDWR, &one), EINVAL) << "more than i2c-dev takes";
  i2c_msg nobody[] = {{0x51, 0, 1, &byte}};
  i2c_rdwr_ioctl_data nack = {nobody, 1};
  EXPECT_EQ(refusal(bus, I2C_RDWR, &nack), EREMOTEIO) << "no acknowledge";
  board_device_close(bus);

  int spi = openNode("/dev/spidev0.0");
  uint8_t mode = SPI_LSB_FIRST;
  EXPECT_EQ(refusal(spi, SPI_IOC_WR_MODE, &mode), EINVAL) << "the controller shifts MSB first only";
  uint8_t bits = 16;
  EXPECT_EQ(refusal(spi, SPI_IOC_WR_BITS_PER_WORD, &bits), EINVAL);
  // A combination the controller does accept; reading it back shows that the whole mode byte was
  // kept, chip select polarity included.
  mode = SPI_MODE_3 | SPI_CS_HIGH;
  EXPECT_EQ(refusal(spi, SPI_IOC_WR_MODE, &mode), 0);
  uint8_t read = 0;
  ASSERT_EQ(refusal(spi, SPI_IOC_RD_MODE, &read), 0);
  EXPECT_EQ(read, mode);
  // Puts plain mode 0 back, so the active-high chip select is not left set on the device.
  mode = SPI_MODE_0;
  EXPECT_EQ(refusal(spi, SPI_IOC_WR_MODE, &mode), 0);
  EXPECT_EQ(refusal(spi, _IOR('x', 1, int), &unused), ENOTTY);
  board_device_close(spi);
}

// A sensor of the test's own: a register pointer, then its registers.
class Sensor : public hwsim::I2cDevice {
 public:
  // Every byte written is both recorded and taken as the new register pointer, so a write of
  // several bytes leaves the pointer at the last one.
  bool write(uint8_t byte) override {
    written.push_back(byte);
    pointer = byte;
    return true;
  }
  // The value depends on the pointer alone, which then moves on: after a write of 0x05 the reads
  // give 0xC5, then 0xC6. Both the sum and the pointer wrap at 8 bits.
  uint8_t read() override { return static_cast<uint8_t>(0xC0 + pointer++); }
  std::vector<uint8_t> written;
  uint8_t pointer = 0;
};

// A device on CE1 that answers each byte with its complement.
class Inverter : public hwsim::SpiDevice {
 public:
  // The complement is computed as an int, so the cast cuts it back to a byte: 0x0F becomes 0xF0.
  uint8_t exchange(uint8_t mosi) override { return static_cast<uint8_t>(~mosi); }
};

TEST(KernelDevices, ATestsOwnDevicesAnswerThroughI2cDevAndSpidev) {
  // The board up first: its start puts the devices of reset on the buses.
  hwsim::root();
  hwsim::reset();
  // The test keeps its own shared pointer, so it can look at the bytes the sensor was sent once
  // the transfer is over.
  auto sensor = std::make_shared<Sensor>();
  hwsim::i2c_attach(0x42, sensor);
  ASSERT_EQ(hwsim::i2c_device(0x42), sensor);
  int bus = openNode("/dev/i2c-1");
  uint8_t command = 0x05;
  uint8_t answer[2] = {0, 0};
  i2c_msg both[] = {{0x42, 0, 1, &command}, {0x42, I2C_M_RD, 2, answer}};
  i2c_rdwr_ioctl_data data = {both, 2};
  // I2C_RDWR returns the number of messages carried out, here 2, which refusal() would hide.
  EXPECT_EQ(board_device_ioctl(bus, I2C_RDWR, &data), 2);
  EXPECT_EQ(sensor->written, std::vector<uint8_t>{0x05});
  EXPECT_EQ(answer[0], 0xC5);
  EXPECT_EQ(answer[1], 0xC6);
  // The whole log is compared, so other bus traffic since the reset would fail this. Sr in place
  // of a P and a second S shows that both messages went out as one transaction.
  EXPECT_EQ(hwsim::i2c_bus_text(hwsim::i2c_bus_log()), "S @42w >05 Sr @42r <C5 <C6 P") << "one repeated start";
  board_device_close(bus);

  hwsim::spi_attach(1, std::make_shared<Inverter>());
  int spi = openNode("/dev/spidev0.1");
  uint8_t tx[3] = {0x00, 0x0F, 0xA5};
  uint8_t rx[3] = {};
  spi_ioc_transfer transfer;
  memset(&transfer, 0, sizeof transfer);
  transfer.tx_buf = reinterpret_cast<uintptr_t>(tx);
  transfer.rx_buf = reinterpret_cast<uintptr_t>(rx);
  transfer.len = 3;
  transfer.speed_hz = 10000000;
  // SPI_IOC_MESSAGE returns the total number of bytes transferred, not the number of transfers.
  EXPECT_EQ(board_device_ioctl(spi, SPI_IOC_MESSAGE(1), &transfer), 3);
  EXPECT_EQ(rx[0], 0xFF);
  EXPECT_EQ(rx[1], 0xF0);
  EXPECT_EQ(rx[2], 0x5A);
  std::vector<hwsim::SpiByte> seen = hwsim::spi_received(1);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].mosi, 0xA5);
  // 10 MHz from the core clock: the divider rounded up to an even one.
  const uint64_t divider = (hwsim::core_clock_hz() + 9999999) / 10000000;
  // Rounding up keeps the clock at or below the 10 MHz asked for. With a 250 MHz core clock the
  // division gives 25, the even step makes it 26, and the bus runs at about 9.6 MHz.
  EXPECT_EQ(hwsim::peek_register(hwsim::Block::SPI0, 0x08), divider + divider % 2);
  board_device_close(spi);
  // Puts the default devices back, so later cases do not find this test's sensor and inverter on
  // the buses.
  hwsim::reset();
}

// Run by the case below as a child on a strict board.
TEST(KernelDevices, StrictChildMakesAMalformedRequest) {
  // In an ordinary run of the suite the variable is unset and the case skips itself.
  if (!getenv("KERNEL_DEVICES_STRICT_CHILD")) GTEST_SKIP() << "the strict case's child";
  int chip = openNode(hwsim::gpio_chip_node().c_str());
  gpio_v2_line_request r = requestOf(23, GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_OUTPUT);
  // The result is ignored on purpose: on a strict board this call should not return, and the line
  // printed after it is the sign that it did.
  board_device_ioctl(chip, GPIO_V2_GET_LINE_IOCTL, &r);
  printf("survived\n");
}

TEST(KernelDevices, StrictModeEndsAProgramWhoseRequestOnlyAMistakeBrings) {
  testsupport::ChildOptions options;
  options.env = {{"HWSIM_STRICT", "1"}, {"KERNEL_DEVICES_STRICT_CHILD", "1"}};
  // The child is this same test binary, narrowed to one case by name; renaming that case means
  // changing the filter too.
  testsupport::ChildResult r = testsupport::run_child(
      testsupport::bin_path("kernel_devices_test"),
      {"kernel_devices_test", "--gtest_filter=KernelDevices.StrictChildMakesAMalformedRequest"}, options);
  EXPECT_EQ(r.status, 1);
  char want[200];
  snprintf(want, sizeof want,
           "hwsim: ioctl 0x%08lx on %s, which the kernel refuses with EINVAL: input and output at once "
           "(HWSIM_STRICT=1)\n",
           static_cast<unsigned long>(GPIO_V2_GET_LINE_IOCTL), hwsim::gpio_chip_node().c_str());
  // Status 1 alone could also come from an ordinary test failure, so the exact message on stderr
  // is what ties the exit to strict mode.
  EXPECT_EQ(r.err, want);
  EXPECT_EQ(r.out.find("survived"), std::string::npos);
}

}  // namespace
