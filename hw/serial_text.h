// Where the digit texts of the serial port's numeric printing come from.
// Whoever receives a text releases it; the printing operations release those
// they write. Normally malloc and free; a test may put a stand-in here to
// count the texts or to make allocation fail.
#pragma once

#include <cstddef>

namespace serialtext {

struct Memory {
  void* (*allocate)(size_t size);
  void (*release)(void* text);
};

extern Memory memory;

}  // namespace serialtext
