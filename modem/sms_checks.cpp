// The checks of dial strings and message texts.
#include "modem/sms_checks.h"

#include <cstring>

namespace smschecks {

bool isDialString(const char* number, size_t longest) {
  if (!number) return false;
  // One character past the limit is enough to tell: with longest 20, a 300-character number
  // measures 21 and is refused.
  size_t length = strnlen(number, longest + 1);
  if (length == 0 || length > longest) return false;
  for (size_t i = 0; i < length; ++i) {
    char c = number[i];
    bool allowed = (c >= '0' && c <= '9') || c == '*' || c == '#' || (c == '+' && i == 0);
    if (!allowed) return false;
  }
  return true;
}

bool isMessageText(const char* text) {
  // The null test comes first because strchr needs a real string; an empty text passes.
  return text && !strchr(text, END_OF_MESSAGE) && !strchr(text, CANCEL_MESSAGE);
}

}  // namespace smschecks
