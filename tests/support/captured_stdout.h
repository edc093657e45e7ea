// Captures what the process writes to standard output (descriptor 1 and the
// stdio stream on it) between construction and take().
#pragma once

#include <string>

namespace testsupport {

class CapturedStdout {
 public:
  CapturedStdout();
  ~CapturedStdout();
  CapturedStdout(const CapturedStdout&) = delete;
  CapturedStdout& operator=(const CapturedStdout&) = delete;

  // Ends the capture (once) and returns everything written meanwhile.
  std::string take();
  // What has reached the descriptor so far, without flushing the stream.
  std::string written() const;

 private:
  int saved_ = -1;
  int file_ = -1;
  std::string taken_;
};

}  // namespace testsupport
