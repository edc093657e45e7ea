// Runs a program as a child process, as a user would: environment, standard
// input fed, standard output and error read, exit status.
#pragma once

#include <sys/types.h>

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

// A program made ready, before a test forks, to replace the child: its
// command (under the emulator in a cross build, for the project's own
// programs), its arguments and its environment (ours, with env added) are
// built here, so that between the fork and the exec the child only makes
// system calls. A child forked from a process with threads (the board's)
// must not allocate: an allocator's lock that a thread held at the fork
// stays taken in the child for ever.
class ReadyProgram {
 public:
  enum class Origin { Project, Machine };  // the project's build, or the machine's own
  ReadyProgram(const std::string& path, const std::vector<std::string>& args,
               const std::vector<std::pair<std::string, std::string>>& env = {},
               Origin origin = Origin::Project);
  ReadyProgram(const ReadyProgram&) = delete;
  ReadyProgram& operator=(const ReadyProgram&) = delete;

  // In the child: the program is killed when the test's process ends, and
  // replaces the child. Returns only when the exec failed.
  void exec() const;

 private:
  std::string file_;
  std::vector<std::string> argv_, env_;
  std::vector<char*> argv_pointers_, env_pointers_;
  pid_t parent_;  // the test's process
};

// A program built into the project's bin folder.
std::string bin_path(const std::string& name);

}  // namespace testsupport
