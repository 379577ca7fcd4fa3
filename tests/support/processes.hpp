// Child processes for tests that drive real programs
// (the application, players, clipboard readers) from outside.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace support {

// Starts `argv` as a child of the test; -1 when it could not be started.
pid_t spawn(const std::vector<std::string>& argv);
// Waits at most `limit` for the child to end on its own; its exit code, or
// nothing when it was still running (it is left running) or ended by a signal.
std::optional<int> wait_child(pid_t pid, std::chrono::milliseconds limit);
// Ends the child (SIGTERM, then SIGKILL after a second) and reaps it; -1 after.
void end_child(pid_t& pid);

struct Ran {
  int code = -1;  // -1: did not end in time, or ended by a signal
  std::string out;
};
// Runs `argv` to its end (at most `limit`), with its standard output.
Ran run(const std::vector<std::string>& argv, std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace support
