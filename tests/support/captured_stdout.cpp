/*
 * Points descriptor 1 at a temporary file until take() or the destructor restores it; later take()
 * calls return the stored bytes.
 */
#include "tests/support/captured_stdout.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace testsupport {

CapturedStdout::CapturedStdout() {
  // Text buffered before the capture still goes to the old output.
  fflush(stdout);
  FILE* file = tmpfile();
  if (!file) std::abort();
  file_ = dup(fileno(file));
  fclose(file);
  saved_ = dup(1);
  dup2(file_, 1);
}

CapturedStdout::~CapturedStdout() { take(); }

std::string CapturedStdout::take() {
  if (saved_ < 0) return taken_;
  fflush(stdout);
  dup2(saved_, 1);
  close(saved_);
  saved_ = -1;
  lseek(file_, 0, SEEK_SET);
  char buf[4096];
  ssize_t n;
  while ((n = ::read(file_, buf, sizeof buf)) > 0) taken_.append(buf, static_cast<size_t>(n));
  close(file_);
  file_ = -1;
  return taken_;
}

std::string CapturedStdout::written() const {
  if (file_ < 0) return taken_;
  std::string bytes;
  char buf[4096];
  ssize_t n;
  // file_ and descriptor 1 share one offset, which pread leaves alone, so later output still
  // appends.
  for (off_t at = 0; (n = pread(file_, buf, sizeof buf, at)) > 0; at += n) {
    bytes.append(buf, static_cast<size_t>(n));
  }
  return bytes;
}

}  // namespace testsupport
