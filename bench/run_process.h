// One whole-process run for the benchmarks: its wall time and the peak
// memory the kernel counted for it.  A run that fails ends the benchmark.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace nomvex::bench {

struct Sample {
  double seconds;
  long peak_kib;
};

// Starts argv with its standard error thrown away (-v's summary line is
// not wanted on the terminal; the status tells); -1 when it cannot start.
inline pid_t SpawnQuiet(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int spawned = posix_spawn(&pid, args[0], &quiet, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&quiet);
  return spawned == 0 ? pid : -1;
}

inline Sample RunOnce(const std::vector<std::string>& argv) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = SpawnQuiet(argv);
  if (pid < 0) {
    std::perror(argv[0].c_str());
    std::exit(1);
  }
  int status;
  struct rusage ru;
  wait4(pid, &status, 0, &ru);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed (status %d)\n", argv[0].c_str(),
                 WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    std::exit(1);
  }
  return {s, ru.ru_maxrss};
}

// The exit status of a run whose failure the benchmark can go on without;
// -1 when it could not start or did not exit.
inline int RunStatus(const std::vector<std::string>& argv) {
  const pid_t pid = SpawnQuiet(argv);
  if (pid < 0) return -1;
  int status;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace nomvex::bench
