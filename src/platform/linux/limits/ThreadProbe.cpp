#include "platform/linux/limits/ThreadProbe.h"

#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/linux/limits/AddressSpaceProbe.h"

namespace {

std::size_t DefaultThreadStack() {
  pthread_attr_t attr;
  std::size_t size = 0;
  if (pthread_getattr_default_np(&attr) == 0) {
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
  }
  return size;
}

void* NoteOwnThreadId(void* tid) {
  *static_cast<pid_t*>(tid) = static_cast<pid_t>(syscall(SYS_gettid));
  return nullptr;
}

// A joined thread still counts against the process limit for a moment: the
// kernel wakes the joiner before it releases the task. Its entry in
// /proc/self/task goes with that release; a thread started before then
// could be refused although ours had ended. Bounded by the clock: a pause
// lasts longer than asked (the timer slack), so a count of pauses would
// not say how long the wait took.
constexpr std::chrono::milliseconds kLongestReleaseWait{100};

void WaitUntilReleased(pid_t tid) {
  char path[48];
  std::snprintf(path, sizeof path, "/proc/self/task/%d", static_cast<int>(tid));
  // The release follows the join within microseconds: short pauses keep
  // the wait off the way to the first sound.
  const timespec pause{0, 10 * 1000};
  const auto deadline = std::chrono::steady_clock::now() + kLongestReleaseWait;
  while (access(path, F_OK) == 0 && std::chrono::steady_clock::now() < deadline)
    nanosleep(&pause, nullptr);
}

}  // namespace

int ConfirmedThreadError(int error, std::size_t stack_bytes) {
  if (error != EAGAIN) return error;
  const std::size_t stack = stack_bytes != 0 ? stack_bytes : DefaultThreadStack();
  return stack != 0 && !MappingFits(stack) ? ENOMEM : EAGAIN;
}

int ThreadStartError(std::size_t stack_bytes) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return ENOMEM;
  if (stack_bytes != 0) pthread_attr_setstacksize(&attr, stack_bytes);
  // The probe takes no signal: close requests belong to the main thread.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  pid_t tid = 0;
  pthread_t thread;
  const int error = pthread_create(&thread, &attr, NoteOwnThreadId, &tid);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  pthread_attr_destroy(&attr);
  if (error != 0) return ConfirmedThreadError(error, stack_bytes);
  pthread_join(thread, nullptr);
  if (tid != 0) WaitUntilReleased(tid);
  return 0;
}

std::string CannotStartThreadText(int error) {
  return std::string("Cannot start a thread: ") + std::strerror(error) + ".";
}
