// The peak memory of one piece of work, measured in a fresh process so that
// nothing a benchmark did before weighs on it: the benchmark runs itself
// again with arguments that name the work, and reads what the child prints.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace oxlun::bench {

// This process's peak resident memory so far (VmHWM), in KiB; -1 when unknown.
inline long PeakResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// This program run again with `args`, once it has ended: what it wrote to
// standard output (its first 4 KiB), empty when it couldn't be started.
inline std::string RunSelf(std::vector<std::string> args) {
  int out[2];
  if (pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string self = std::filesystem::read_symlink("/proc/self/exe");
  std::vector<char*> argv{self.data()};
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, self.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char chunk[4096];
  ssize_t n = 0;
  while (spawned == 0 && text.size() < sizeof chunk && (n = read(out[0], chunk, sizeof chunk)) > 0) {
    text.append(chunk, static_cast<std::size_t>(n));
  }
  close(out[0]);
  if (spawned == 0) waitpid(child, nullptr, 0);
  return text;
}

}  // namespace oxlun::bench
