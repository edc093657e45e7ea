// The programs a benchmark measures, started as a user starts them:
// modem-sim on a pty of its own (registered at once), and a program in a
// terminal of its own (a pty as its controlling terminal, its standard error
// to a file). Shared by the benchmarks that time whole programs.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace bench {

using Environment = std::vector<std::pair<std::string, std::string>>;

inline uint64_t now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec);
}

// bin/modem-sim with args, its network registered at once and env set; its
// first line, the pty's path once it serves (anything else: it did not
// start). pid is its process.
inline std::string start_modem_sim(const std::string& bin, const std::vector<std::string>& args,
                                   const Environment& env, pid_t& pid) {
  int line[2];
  if (pipe(line) != 0) return "(no pipe)";
  pid = fork();
  if (pid == 0) {
    dup2(line[1], 1);
    close(line[0]);
    close(line[1]);
    setenv("HWSIM_MODEM_REG_MS", "0", 1);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, 2);
    std::string path = bin + "/modem-sim";
    std::vector<char*> argv{const_cast<char*>("modem-sim")};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  close(line[1]);
  char c;
  std::string first;
  while (read(line[0], &c, 1) == 1 && c != '\n') first += c;
  close(line[0]);
  return first;
}

inline bool serves(const std::string& first_line) { return first_line.rfind("/dev/pts/", 0) == 0; }

// args[0] (looked up on PATH) in a terminal of its own, with env set and its
// standard error in errors; master is the terminal's other side. -1 when no
// pty could be had.
inline pid_t start_in_terminal(const std::vector<std::string>& args, const Environment& env,
                               const std::string& errors, int& master) {
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    int e = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(e, 2);
    close(slave);
    close(master);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(slave);
  return pid;
}

inline int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

// A folder of the benchmark's and all in it.
inline void remove_folder(const std::string& root) { nftw(root.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS); }

}  // namespace bench
