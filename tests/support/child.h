// Runs a program as a child process, as a user would: environment, standard
// input fed, standard output and error read, exit status.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct ChildResult {
  std::string out;
  std::string err;
  int status = -1;      // exit status, or -1 when it did not exit
  int signal = 0;       // the signal that ended it, 0 when none did
  bool timed_out = false;
};

struct ChildOptions {
  std::vector<std::pair<std::string, std::string>> env;  // added to ours
  std::string input;          // fed to standard input, which then closes
  bool keep_stdin_open = false;  // keep it open after the input (no end of input)
  double timeout_s = 60;      // killed after this long
  bool close_stdin = false;   // started with descriptor 0 closed (input unused)
  bool close_stdout = false;  // started with descriptor 1 closed (out stays empty)
  bool close_stderr = false;  // started with descriptor 2 closed (err stays empty)
};

// Runs path with args (args[0] is the program name).
ChildResult run_child(const std::string& path, const std::vector<std::string>& args,
                      const ChildOptions& options = {});

// Replaces this process (a child a test forked) with path and args, as
// run_child starts it: under the emulator in a cross build. Either way the
// program is killed when the test's process ends. Returns only when the exec
// failed.
void exec_program(const std::string& path, const std::vector<std::string>& args);

// A program built into the project's bin folder.
std::string bin_path(const std::string& name);

}  // namespace testsupport
