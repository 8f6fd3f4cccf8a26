#include "platform/linux/process/ProcessEnd.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "app/Platform.h"
#include "platform/linux/process/SanitizedBuild.h"

namespace {

std::atomic<int> forced_exit_code{0};
// Written only while no deadline is armed; the size says how much of it
// the handler may use.
char last_words[4096];
std::atomic<std::size_t> last_words_size{0};

void OnDeadline(int) {
  const std::size_t size = last_words_size.load();
  pollfd target = {STDERR_FILENO, POLLOUT, 0};
  if (size > 0 && poll(&target, 1, 0) == 1 && (target.revents & POLLOUT)) {
    [[maybe_unused]] auto ignored = write(STDERR_FILENO, last_words, size);
  }
  _exit(forced_exit_code.load());
}

}  // namespace

void EndProcess(int exitCode) {
  // Our own teardown is done by now: the sound server's stream, the X
  // connection and every file are closed. What exit() would add is the
  // runtime's: the finalizers of the thirty-odd libraries loaded for the
  // decoders, the sound server and X, most of whose code pages were never
  // touched and fault in just to run them: about a millisecond between our
  // last system call and exit_group, against a twentieth of one with
  // _exit(). Nothing of ours depends on them; buffered standard output is
  // all that must still go out. A sanitizer build keeps them: its leak check
  // is one.
#ifdef PALVERO_SANITIZED_BUILD
  std::exit(exitCode);
#else
  fflush(nullptr);
  _exit(exitCode);
#endif
}

void EndProcessIfStillRunningAfter(int milliseconds, int exitCode,
                                   const std::string& lastWords) {
  // The deadline that may still run must not find words half replaced.
  CancelProcessEnd();
  last_words_size.store(0);
  const std::size_t size = std::min(lastWords.size(), sizeof last_words);
  std::memcpy(last_words, lastWords.data(), size);
  last_words_size.store(size);
  forced_exit_code.store(exitCode);
  struct sigaction action = {};
  action.sa_handler = OnDeadline;
  sigemptyset(&action.sa_mask);
  sigaction(SIGALRM, &action, nullptr);
  sigset_t alarm_only;
  sigemptyset(&alarm_only);
  sigaddset(&alarm_only, SIGALRM);
  pthread_sigmask(SIG_UNBLOCK, &alarm_only, nullptr);

  itimerval deadline = {};
  deadline.it_value.tv_sec = milliseconds / 1000;
  deadline.it_value.tv_usec = (milliseconds % 1000) * 1000;
  setitimer(ITIMER_REAL, &deadline, nullptr);
}

void CancelProcessEnd() {
  const itimerval off = {};
  setitimer(ITIMER_REAL, &off, nullptr);
}
