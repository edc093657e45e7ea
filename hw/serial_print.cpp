// Numeric printing on the serial port: integers in base 2, 8, 10 or 16 or as
// a raw byte, floats with a number of decimals. Each operation hands its
// bytes to the device with one write, a line and its CR LF together.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hw/serial.h"
#include "hw/serial_text.h"

serialtext::Memory serialtext::memory = {malloc, free};

namespace {

constexpr int INT_BITS = 32;
constexpr char LINE_END[] = "\r\n";
constexpr size_t LINE_END_LENGTH = 2;
// Room for the longest digit text of an int (32 base-2 digits) and its NUL.
constexpr size_t INT_TEXT_ROOM = INT_BITS + 1;

void writeBytes(int fd, const void* bytes, size_t length) {
  ssize_t written = ::write(fd, bytes, length);
  (void)written;
}

// A fresh copy of a text, or null when there is no memory for it.
char* copyText(const char* text) {
  size_t size = strlen(text) + 1;
  char* copy = static_cast<char*>(serialtext::memory.allocate(size));
  if (copy) memcpy(copy, text, size);
  return copy;
}

char* decimalText(int number) {
  char work[INT_TEXT_ROOM];
  snprintf(work, sizeof work, "%d", number);
  return copyText(work);
}

// The digit text of a number in one of the four bases, or null when the form
// has none (BYTE, values outside the table) or memory ran out.
char* digitText(SerialPi& port, int number, Representation form) {
  switch (form) {
    case BIN:
      return port.int2bin(number);
    case OCT:
      return port.int2oct(number);
    case DEC:
      return decimalText(number);
    case HEX:
      return port.int2hex(number);
    case BYTE:
      break;
  }
  return nullptr;
}

// Writes bytes, and CR LF after them when asked, in one write.
void writePiece(int fd, const char* bytes, size_t length, bool lineEnd) {
  if (!lineEnd) {
    writeBytes(fd, bytes, length);
    return;
  }
  char line[INT_TEXT_ROOM + LINE_END_LENGTH];
  memcpy(line, bytes, length);
  memcpy(line + length, LINE_END, LINE_END_LENGTH);
  writeBytes(fd, line, length + LINE_END_LENGTH);
}

// Writes the number with the given decimals (none when fewer than 0), and CR
// LF after it when asked, in one write. The text may be long (a float reaches
// 39 digits before the point, and the decimals are the caller's), so it is
// measured first and formatted into room of its own.
void writeFloat(int fd, float number, int digits, bool lineEnd) {
  if (digits < 0) digits = 0;
  double wide = number;
  int length = snprintf(nullptr, 0, "%.*f", digits, wide);
  if (length < 0) return;
  size_t textLength = static_cast<size_t>(length);
  size_t pieceLength = textLength + (lineEnd ? LINE_END_LENGTH : 0);
  char* piece = static_cast<char*>(serialtext::memory.allocate(pieceLength + 1));
  if (!piece) return;
  snprintf(piece, textLength + 1, "%.*f", digits, wide);
  if (lineEnd) memcpy(piece + textLength, LINE_END, LINE_END_LENGTH);
  writeBytes(fd, piece, pieceLength);
  serialtext::memory.release(piece);
}

}  // namespace

char* SerialPi::int2bin(int number) {
  uint32_t bits = static_cast<uint32_t>(number);
  char work[INT_TEXT_ROOM];
  work[INT_BITS] = '\0';
  for (int position = INT_BITS - 1; position >= 0; --position) {
    work[position] = (bits & 1u) ? '1' : '0';
    bits >>= 1;
  }
  // Leading zeros go, but the last digit stays, so that 0 is "0".
  const char* first = work;
  while (*first == '0' && first[1] != '\0') ++first;
  return copyText(first);
}

char* SerialPi::int2hex(int number) {
  char work[INT_TEXT_ROOM];
  snprintf(work, sizeof work, "%x", static_cast<unsigned>(number));
  return copyText(work);
}

char* SerialPi::int2oct(int number) {
  char work[INT_TEXT_ROOM];
  snprintf(work, sizeof work, "%o", static_cast<unsigned>(number));
  return copyText(work);
}

void SerialPi::print(unsigned char number, Representation form) {
  if (form == BYTE) {
    writeBytes(portFd, &number, 1);
    return;
  }
  char* text = digitText(*this, number, form);
  if (!text) return;
  writePiece(portFd, text, strlen(text), false);
  serialtext::memory.release(text);
}

void SerialPi::println(int number, Representation form) {
  if (form == BYTE) {
    // The raw byte is the low 8 bits, as write(unsigned char) would send it.
    char octet = static_cast<char>(static_cast<unsigned char>(number));
    writePiece(portFd, &octet, 1, true);
    return;
  }
  char* text = digitText(*this, number, form);
  if (!text) return;
  writePiece(portFd, text, strlen(text), true);
  serialtext::memory.release(text);
}

void SerialPi::print(float number, int digits) { writeFloat(portFd, number, digits, false); }

void SerialPi::println(float number, int digits) { writeFloat(portFd, number, digits, true); }
