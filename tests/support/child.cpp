/*
 * Starts programs for the tests, feeds them input and collects their output and how they ended.
 * The command line and environment are built before the fork, so that the child has little left to
 * do but rearrange descriptors and exec. run_child then serves stdin, stdout and stderr from one
 * poll loop until both outputs close or the deadline passes, and reaps the child.
 */
#include "tests/support/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace testsupport {
namespace {

double now_s() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Command {
  std::string file;               // what execv runs
  std::vector<std::string> argv;  // its arguments, argv[0] first
};

// A cross build runs its tests under a user-mode emulator (qemu), and the
// programs they start are built for the target too, so they run under the
// same emulator; its -0 keeps the program's own argv[0].
Command command_for(const std::string& path, const std::vector<std::string>& args) {
#if defined(TEST_EMULATOR)
  Command command;
  std::string emulator = TEST_EMULATOR;
  // Splits at spaces and skips empty pieces: "a  bc" gives "a" from 0 to 1, nothing at 2, then
  // "bc" from 3 to 5.
  for (size_t start = 0; start < emulator.size();) {
    size_t end = emulator.find(' ', start);
    if (end == std::string::npos) end = emulator.size();
    if (end > start) command.argv.push_back(emulator.substr(start, end - start));
    start = end + 1;
  }
  command.file = command.argv.at(0);
  command.argv.push_back("-0");
  command.argv.push_back(args.empty() ? path : args[0]);
  command.argv.push_back(path);
  if (!args.empty()) command.argv.insert(command.argv.end(), args.begin() + 1, args.end());
  return command;
#else
  return Command{path, args};
#endif
}

// A program a test started ends with the test, however the test ends: a
// test that ctest kills for its time leaves no program behind that runs on
// (and writes its trace) for ever.
void end_with_parent(pid_t parent) {
  // The order matters: a parent that died before this call sends no signal, but the check after it
  // then sees another parent pid. The setting survives the exec.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);
}

}  // namespace

// Must be constructed in the process that will fork, since parent_ is compared with the child's
// getppid().
ReadyProgram::ReadyProgram(const std::string& path, const std::vector<std::string>& args,
                           const std::vector<std::pair<std::string, std::string>>& env, Origin origin)
    : parent_(getpid()) {
  Command command = origin == Origin::Project ? command_for(path, args) : Command{path, args};
  file_ = command.file;
  argv_ = command.argv;
  for (char** variable = environ; *variable; ++variable) {
    std::string entry = *variable;
    bool replaced = false;
    // The "=" keeps a name from matching a longer one that begins with it.
    for (const auto& added : env) replaced = replaced || entry.rfind(added.first + "=", 0) == 0;
    if (!replaced) env_.push_back(entry);
  }
  for (const auto& [name, value] : env) env_.push_back(name + "=" + value);
  // Pointers are taken only once the vectors are complete; a later push_back could move the
  // strings and leave them dangling.
  for (std::string& a : argv_) argv_pointers_.push_back(a.data());
  argv_pointers_.push_back(nullptr);
  for (std::string& e : env_) env_pointers_.push_back(e.data());
  env_pointers_.push_back(nullptr);
}

// Returns only if execve fails, so callers follow it with _exit.
void ReadyProgram::exec() const {
  end_with_parent(parent_);
  execve(file_.c_str(), argv_pointers_.data(), env_pointers_.data());
}

std::string bin_path(const std::string& name) { return std::string(TEST_BIN_DIR) + "/" + name; }

ChildResult run_child(const std::string& path, const std::vector<std::string>& args,
                      const ChildOptions& options) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe)) std::abort();
  ReadyProgram program(path, args, options.env);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // Left open, the child's own copy of stdin's write end would keep it from ever seeing end of
    // file.
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
    if (options.close_stdin) close(0);
    if (options.close_stdout) close(1);
    if (options.close_stderr) close(2);
    program.exec();
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  // Writing to a child that has gone now fails with EPIPE instead of killing the test. Set after
  // the fork, because an ignored signal stays ignored across exec.
  signal(SIGPIPE, SIG_IGN);

  ChildResult result;
  size_t fed = 0;
  int in_fd = in_pipe[1];
  // A blocking write of a large input could deadlock with a child that is itself blocked on a full
  // output pipe.
  fcntl(in_fd, F_SETFL, O_NONBLOCK);
  if (options.input.empty() && !options.keep_stdin_open) {
    close(in_fd);
    in_fd = -1;
  }
  double deadline = now_s() + options.timeout_s;
  int open_outputs = 2;
  while (open_outputs > 0) {
    pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {in_fd, POLLOUT, 0}};
    // Once all input is fed, stdin is left out, or its writable end would wake poll at once every
    // time.
    nfds_t count = (in_fd >= 0 && fed < options.input.size()) ? 3 : 2;
    double left = deadline - now_s();
    if (left <= 0) {
      result.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    // The added millisecond rounds up: 0.0004 s left waits 1 ms, not 0.
    poll(fds, count, static_cast<int>(left * 1000) + 1);
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP))) {
        char buf[4096];
        ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
          (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
        } else {
          // The -1 makes poll skip this entry and the final loop not close it twice.
          close(fds[i].fd);
          (i == 0 ? out_pipe[0] : err_pipe[0]) = -1;
          --open_outputs;
        }
      }
    }
    if (count == 3 && (fds[2].revents & (POLLOUT | POLLERR))) {
      ssize_t n = ::write(in_fd, options.input.data() + fed, options.input.size() - fed);
      if (n > 0) fed += static_cast<size_t>(n);
      if (n < 0 || fed >= options.input.size()) {
        if (!options.keep_stdin_open) {
          close(in_fd);
          in_fd = -1;
        }
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  for (int fd : {in_fd, out_pipe[0], err_pipe[0]}) {
    if (fd >= 0) close(fd);
  }
  return result;
}

}  // namespace testsupport
