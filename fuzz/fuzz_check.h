// What the fuzz targets share: a property check that stops the run with the
// property's name, and a reader that takes a target's input apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// A broken property is a crash for libFuzzer: it saves the input.
#define FUZZ_CHECK(condition)                                                      \
  do {                                                                             \
    if (!(condition)) {                                                            \
      std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                \
    }                                                                              \
  } while (0)

namespace fuzzinput {

// Takes the input apart from its front; past the end it gives zeros and
// empty texts, so that every input means something.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }

  // Up to length bytes, as a text that can be NUL-terminated: a NUL in the
  // input stands for the byte 1.
  std::string text(size_t length) {
    std::string out = bytes(length);
    for (char& c : out) {
      if (c == '\0') c = '\1';
    }
    return out;
  }

  std::string bytes(size_t length) {
    size_t n = length < size_ - at_ ? length : size_ - at_;
    std::string out(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n;
    return out;
  }

  std::string rest() { return bytes(size_ - at_); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace fuzzinput
