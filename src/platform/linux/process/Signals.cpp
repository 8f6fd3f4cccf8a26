#include "platform/linux/process/Signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "app/Platform.h"

namespace {

int pipe_read_fd = -1;
int pipe_write_fd = -1;
// How many ExitOnCloseRequestWhileBlocked live (they nest) and the innermost
// one's exit code, in one word: a request must never find the count of one
// moment beside the code of another (an outer guard's 1 for a reported
// failure read as an inner one's 0). The code takes the low byte, as an
// exit status does.
std::atomic<unsigned> guards{0};
constexpr unsigned kCodeBits = 8;
constexpr unsigned kCodeMask = (1u << kCodeBits) - 1;
// A close request has come that the loop has not taken yet.
std::atomic<bool> request_pending{false};

unsigned GuardWord(int alive, int exitCode) {
  return static_cast<unsigned>(alive) << kCodeBits | (static_cast<unsigned>(exitCode) & kCodeMask);
}

constexpr int kCloseSignals[] = {SIGTERM, SIGINT, SIGHUP};

sigset_t CloseSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : kCloseSignals) sigaddset(&set, signal_number);
  return set;
}

void OnCloseRequest(int) {
  const int saved_errno = errno;
  const CloseRequestGuards now = CurrentCloseRequestGuards();
  if (now.alive > 0) _exit(now.exit_code);
  request_pending.store(true);
  const char byte = 1;
  // The pipe is non-blocking: when it is full, a request is pending anyway.
  [[maybe_unused]] auto ignored = write(pipe_write_fd, &byte, 1);
  errno = saved_errno;
}

}  // namespace

void HoldCloseRequests() {
  const sigset_t close_signals = CloseSignals();
  sigprocmask(SIG_BLOCK, &close_signals, nullptr);
}

int InstallCloseRequestSignals() {
  if (pipe_read_fd >= 0) return pipe_read_fd;
  const sigset_t close_signals = CloseSignals();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    // No way to hand them to the loop: held for ever they would keep us from
    // ending at all, so the default way it is.
    sigprocmask(SIG_UNBLOCK, &close_signals, nullptr);
    return -1;
  }
  pipe_read_fd = fds[0];
  pipe_write_fd = fds[1];

  struct sigaction action = {};
  action.sa_handler = OnCloseRequest;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  // Installed unconditionally: a host that starts us from a background job
  // hands SIGINT down as ignored, and a close request must still work.
  for (int signal_number : kCloseSignals) sigaction(signal_number, &action, nullptr);

  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);

  // Lets in what was held since main() began, and undoes a blocked mask
  // inherited from the parent, for the same reason as above.
  sigprocmask(SIG_UNBLOCK, &close_signals, nullptr);
  return pipe_read_fd;
}

void DrainCloseRequests(int readFd) {
  // Cleared before the pipe is emptied: a request that comes in between
  // leaves it set and is taken with the others, and at worst a later guard
  // ends the process for a request that asked for just that.
  request_pending.store(false);
  char buffer[64];
  while (read(readFd, buffer, sizeof buffer) > 0) {
  }
}

CloseRequestGuards CurrentCloseRequestGuards() {
  const unsigned word = guards.load();
  return {static_cast<int>(word >> kCodeBits), static_cast<int>(word & kCodeMask)};
}

ExitOnCloseRequestWhileBlocked::ExitOnCloseRequestWhileBlocked(int exitCode)
    : outer_(guards.load()) {
  guards.store(GuardWord(static_cast<int>(outer_ >> kCodeBits) + 1, exitCode));
  // A request that came just before we got here would otherwise wait for a
  // loop that this call may keep from running.
  if (request_pending.load()) _exit(exitCode);
}

// Guards end in the reverse order of their making, on the main thread, so
// the word the outer one left is the one to go back to.
ExitOnCloseRequestWhileBlocked::~ExitOnCloseRequestWhileBlocked() { guards.store(outer_); }

AllSignalsBlockedForNewThreads::AllSignalsBlockedForNewThreads() {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &previous_);
}

AllSignalsBlockedForNewThreads::~AllSignalsBlockedForNewThreads() {
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}
