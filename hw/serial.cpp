// The serial port: opening and configuring the UART, byte and text output,
// byte input.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hw/platform.h"
#include "hw/port_lock.h"
#include "hw/serial.h"

namespace {

struct BaudCode {
  int baud;
  speed_t code;
};

constexpr BaudCode BAUD_TABLE[] = {
    {50, B50},       {75, B75},       {110, B110},     {134, B134},   {150, B150},
    {200, B200},     {300, B300},     {600, B600},     {1200, B1200}, {1800, B1800},
    {2400, B2400},   {4800, B4800},   {9600, B9600},   {19200, B19200},
    {38400, B38400}, {57600, B57600}, {115200, B115200},
};
// Every rate outside the table, 230400 included.
constexpr speed_t FALLBACK_SPEED = B230400;
constexpr int FALLBACK_BAUD = 230400;

// Lets the line settle after it has been configured.
constexpr useconds_t SETTLE_US = 10000;

constexpr char LINE_END[] = "\r\n";
constexpr size_t LINE_END_LENGTH = 2;

speed_t speedFor(int baud) {
  for (const BaudCode& entry : BAUD_TABLE) {
    if (entry.baud == baud) return entry.code;
  }
  return FALLBACK_SPEED;
}

// Sends the text and CR LF in one write.
void writeLine(int fd, const char* text, size_t length) {
  char* line = static_cast<char*>(malloc(length + LINE_END_LENGTH));
  if (!line) return;
  memcpy(line, text, length);
  memcpy(line + length, LINE_END, LINE_END_LENGTH);
  ssize_t written = ::write(fd, line, length + LINE_END_LENGTH);
  (void)written;
  free(line);
}

void writeBytes(int fd, const void* bytes, size_t length) {
  ssize_t written = ::write(fd, bytes, length);
  (void)written;
}

}  // namespace

bool serialRateSupported(int baud) {
  return baud == FALLBACK_BAUD || speedFor(baud) != FALLBACK_SPEED;
}

void SerialPi::begin(int baud) {
  // A second begin without end would otherwise leave the first descriptor
  // open for the rest of the process.
  if (portFd >= 0) end();
  portSpeed = speedFor(baud);
  portFd = open(board_path(devicePath).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (portFd == -1) {
    fprintf(stderr, "Unable to open the serial port %s - \n", devicePath);
    exit(-1);
  }
  // Only a terminal is a serial port: a plain file would take every command
  // as text appended to it.
  if (!isatty(portFd)) {
    fprintf(stderr, "Unable to open the serial port %s - %s is not a serial device\n", devicePath, devicePath);
    exit(-1);
  }
  // Two programs on one line garble each other's commands and answers.
  portlock::Holder holder;
  if (!portlock::claim(portFd, holder)) {
    if (holder.error != 0) {
      fprintf(stderr, "Unable to open the serial port %s - it cannot be locked: %s\n", devicePath,
              strerror(holder.error));
    } else if (holder.pid > 0) {
      fprintf(stderr, "%s is in use by process %d (%s)\n", devicePath, static_cast<int>(holder.pid),
              holder.name);
    } else {
      fprintf(stderr, "%s is in use by another process\n", devicePath);
    }
    exit(-1);
  }
  // Back to blocking reads: a read waits for data from here on.
  fcntl(portFd, F_SETFL, O_RDWR);
  tcgetattr(portFd, &portOptions);
  cfmakeraw(&portOptions);
  cfsetispeed(&portOptions, portSpeed);
  cfsetospeed(&portOptions, portSpeed);
  portOptions.c_cflag |= (CLOCAL | CREAD);
  portOptions.c_cflag &= ~PARENB;
  portOptions.c_cflag &= ~CSTOPB;
  portOptions.c_cflag &= ~CSIZE;
  portOptions.c_cflag |= CS8;
  portOptions.c_lflag &= ~(ICANON | ECHO | ECHOE | ISIG);
  portOptions.c_oflag &= ~OPOST;
  tcsetattr(portFd, TCSANOW, &portOptions);
  // DTR and RTS on; the other modem lines as they are. A pty has no modem
  // lines and refuses both requests, which changes nothing here.
  ioctl(portFd, TIOCMGET, &modemLines);
  modemLines |= TIOCM_DTR;
  modemLines |= TIOCM_RTS;
  ioctl(portFd, TIOCMSET, &modemLines);
  peekedByte = -1;
  board_usleep(SETTLE_US);
}

void SerialPi::end() {
  if (portFd >= 0) close(portFd);
  // Forgotten, so that no later call reaches a descriptor that the process
  // has opened since for something else.
  portFd = -1;
  peekedByte = -1;
}

void SerialPi::print(const char* msg) { writeBytes(portFd, msg, strlen(msg)); }

void SerialPi::print(char chr) { writeBytes(portFd, &chr, 1); }

void SerialPi::println(const char* msg) { writeLine(portFd, msg, strlen(msg)); }

void SerialPi::println(char chr) { writeLine(portFd, &chr, 1); }

int SerialPi::write(unsigned char octet) {
  writeBytes(portFd, &octet, 1);
  return 1;
}

int SerialPi::write(const char* msg) {
  size_t length = strlen(msg);
  writeBytes(portFd, msg, length);
  return static_cast<int>(length);
}

int SerialPi::write(char* bytes, int amount) {
  if (amount > 0) {
    writeBytes(portFd, bytes, static_cast<size_t>(amount));
  } else {
    writeBytes(portFd, bytes, 0);
  }
  return amount;
}

int SerialPi::available() {
  int waiting = 0;
  if (portFd < 0) return peekedByte >= 0 ? 1 : 0;  // no device: nothing arrives
  if (ioctl(portFd, FIONREAD, &waiting) == -1) {
    fprintf(stderr, "Failed to get byte count on serial.\n");
    exit(-1);
  }
  if (waiting == 0 && peekedByte < 0 && board_input_idle(portFd)) {
    ioctl(portFd, FIONREAD, &waiting);
  }
  return waiting + (peekedByte >= 0 ? 1 : 0);
}

bool SerialPi::takeByte(unsigned char& byte) {
  if (peekedByte >= 0) {
    byte = static_cast<unsigned char>(peekedByte);
    peekedByte = -1;
    return true;
  }
  if (portFd < 0) return false;
  return ::read(portFd, &byte, 1) == 1;
}

int SerialPi::read() {
  unsigned char byte;
  if (takeByte(byte)) lastByte = byte;
  return lastByte;
}

int SerialPi::peek() {
  if (peekedByte < 0) {
    unsigned char byte;
    if (portFd < 0) return lastByte;
    if (::read(portFd, &byte, 1) != 1 && !(board_input_idle(portFd) && ::read(portFd, &byte, 1) == 1)) {
      return lastByte;
    }
    peekedByte = byte;
  }
  lastByte = static_cast<unsigned char>(peekedByte);
  return lastByte;
}

void SerialPi::flush() {
  while (available() > 0) read();
}
