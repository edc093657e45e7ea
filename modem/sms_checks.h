// The checks of the numbers and texts that the caller hands to the call and
// text-message operations. They end up inside command lines, so a number with
// a CR, LF, ';' or '"' could end the line and run commands of the caller's
// choosing, and a byte 26 or 27 in a text would end or cancel the message
// early and let the rest run as commands. Pure functions of the text.
#pragma once

#include <cstddef>

namespace smschecks {

// Ctrl-Z ends the text of a message, Esc cancels it.
constexpr unsigned char END_OF_MESSAGE = 26;
constexpr unsigned char CANCEL_MESSAGE = 27;

// A dial string: digits, '*' and '#', and '+' only as the first character;
// 1 to longest characters. Reads at most longest + 1 bytes of number.
bool isDialString(const char* number, size_t longest);

// Any text without the bytes 26 and 27.
bool isMessageText(const char* text);

}  // namespace smschecks
