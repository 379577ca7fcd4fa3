/*
 * Starts programs with fork and exec and waits for them under a time limit. spawn() hands back a
 * pid for wait_child() or end_child(), while run() does the whole round itself and collects the
 * output. They share reaped(), which polls waitpid until the child ends or time is up. Once a
 * child is reaped its pid must not be used again, which is why end_child() resets it.
 */
#include "support/processes.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace support {
namespace {

using namespace std::chrono_literals;

[[noreturn]] void exec(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  // Reached only when execvp failed. _exit skips the exit handlers and buffered output copied from
  // the test program; 127 is the shell's code for a command not found.
  _exit(127);
}

// Whether the child ended within `limit` (it is then reaped, its status in `status`).
bool reaped(pid_t pid, std::chrono::milliseconds limit, int& status) {
  auto end = std::chrono::steady_clock::now() + limit;
  pid_t done = 0;
  // waitpid gives 0 while the child still runs, and it is asked at least once even with a limit of
  // zero.
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(10ms);
  return done == pid;
}

}  // namespace

pid_t spawn(const std::vector<std::string>& argv) {
  pid_t pid = fork();
  if (pid == 0) exec(argv);
  return pid;
}

std::optional<int> wait_child(pid_t pid, std::chrono::milliseconds limit) {
  int status = 0;
  if (pid <= 0 || !reaped(pid, limit, status) || !WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

void end_child(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  if (!reaped(pid, 1s, status)) {
    kill(pid, SIGKILL);
    // SIGKILL cannot be caught or ignored, so this wait needs no limit.
    waitpid(pid, nullptr, 0);
  }
  pid = -1;
}

Ran run(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], STDOUT_FILENO);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    exec(argv);
  }
  // The reader sees the end of the output only once every write end is closed, this copy included.
  close(pipe_fds[1]);
  Ran ran;
  // Reads while the child runs: one that prints more than the pipe holds would otherwise block and
  // run into the limit.
  std::thread reader([&] {
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) ran.out.append(buffer, static_cast<size_t>(n));
  });
  int status = 0;
  if (!reaped(pid, limit, status)) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  } else if (WIFEXITED(status)) {
    ran.code = WEXITSTATUS(status);
  }
  // The reader writes ran.out, so it has to end before the result is returned.
  reader.join();
  close(pipe_fds[0]);
  return ran;
}

}  // namespace support
