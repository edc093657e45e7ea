// Starts the hardware layer, opens the serial port, and writes to the file
// named by its argument what each of descriptors 0, 1 and 2 then is: "null"
// (/dev/null), "closed", or "other". Run by the tests with some of them
// closed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "hw/hw.h"

namespace {

const char* what(int fd) {
  struct stat null {}, it {};
  if (fstat(fd, &it) != 0) return errno == EBADF ? "closed" : "other";
  if (stat("/dev/null", &null) != 0) return "other";
  return it.st_dev == null.st_dev && it.st_ino == null.st_ino ? "null" : "other";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  Serial.begin(115200);
  // Looked at before the report's own file takes a number.
  const char* seen[3] = {what(0), what(1), what(2)};
  FILE* report = fopen(argv[1], "w");
  if (!report) return 1;
  fprintf(report, "%s %s %s\n", seen[0], seen[1], seen[2]);
  fclose(report);
  return 0;
}
