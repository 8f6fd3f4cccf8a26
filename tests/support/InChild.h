// For tests of process-wide state (signal handlers, masks, timers, exits):
// the body runs in a child of its own, so that what it changes or how it
// ends leaves the test process alone.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

// Runs `body` in a child, which exits with what it returns; gives the
// child's wait status.
inline int InChild(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child == 0) _exit(body());
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}
