// Close requests, each in a child process of its own (they change
// process-wide signal state): a request held from main's start is kept for
// the loop, not lost and not fatal; a guard ends the process only for a
// request the loop cannot take. And the mask that new threads inherit.
#include "platform/linux/process/Signals.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "../support/InChild.h"
#include "app/Platform.h"

namespace {

bool Readable(int fd, int timeoutMs) {
  pollfd target = {fd, POLLIN, 0};
  return poll(&target, 1, timeoutMs) == 1;
}

constexpr int kTakenByTheLoop = 42;

TEST(Signals, RequestBeforeTheHandlersIsKeptForTheLoop) {
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    const int status = InChild([signal_number] {
      HoldCloseRequests();
      raise(signal_number);  // before any handler exists
      const int requests = InstallCloseRequestSignals();
      return requests >= 0 && Readable(requests, 5000) ? kTakenByTheLoop : 1;
    });
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << signal_number << " ended the process";
    EXPECT_EQ(WEXITSTATUS(status), kTakenByTheLoop) << "signal " << signal_number;
  }
}

// While a guard lives the main thread cannot take a request from the loop,
// so the request ends the process at once, with the innermost guard's code;
// a request the loop has already taken is the loop's, not a later guard's.
struct GuardCase {
  const char* name;
  int (*body)();
  int exit_code;
};

int RequestInsideAGuard() {
  InstallCloseRequestSignals();
  ExitOnCloseRequestWhileBlocked guard(3);
  raise(SIGTERM);
  return kTakenByTheLoop;
}

int RequestInsideAnInnerGuard() {
  InstallCloseRequestSignals();
  ExitOnCloseRequestWhileBlocked outer(3);
  ExitOnCloseRequestWhileBlocked inner(4);
  raise(SIGTERM);
  return kTakenByTheLoop;
}

int RequestAfterAnInnerGuardEnded() {
  InstallCloseRequestSignals();
  ExitOnCloseRequestWhileBlocked outer(3);
  { ExitOnCloseRequestWhileBlocked inner(4); }
  raise(SIGTERM);
  return kTakenByTheLoop;
}

int RequestNotYetTakenBeforeAGuard() {
  InstallCloseRequestSignals();
  raise(SIGTERM);
  ExitOnCloseRequestWhileBlocked guard(3);
  return kTakenByTheLoop;
}

int RequestTakenByTheLoopBeforeAGuard() {
  const int requests = InstallCloseRequestSignals();
  raise(SIGTERM);
  if (!Readable(requests, 5000)) return 1;
  DrainCloseRequests(requests);
  ExitOnCloseRequestWhileBlocked guard(3);
  return kTakenByTheLoop;
}

int RequestAfterTheLastGuardEnded() {
  const int requests = InstallCloseRequestSignals();
  { ExitOnCloseRequestWhileBlocked guard(3); }
  raise(SIGTERM);
  return Readable(requests, 5000) ? kTakenByTheLoop : 1;
}

const GuardCase kGuardCases[] = {
    {"a request inside a guard", RequestInsideAGuard, 3},
    {"a request inside an inner guard", RequestInsideAnInnerGuard, 4},
    {"a request after an inner guard ended", RequestAfterAnInnerGuardEnded, 3},
    {"a request not yet taken, then a guard", RequestNotYetTakenBeforeAGuard, 3},
    {"a request the loop took, then a guard", RequestTakenByTheLoopBeforeAGuard, kTakenByTheLoop},
    {"a request after the last guard ended", RequestAfterTheLastGuardEnded, kTakenByTheLoop},
};

TEST(Signals, GuardEndsTheProcessOnlyForARequestTheLoopCannotTake) {
  for (const GuardCase& c : kGuardCases) {
    SCOPED_TRACE(c.name);
    const int status = InChild(c.body);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.exit_code);
  }
}

// Inside an outer guard for a reported failure (1), an inner one (0) is
// made and ended again and again while another thread looks, as a close
// request would: it must only ever find the outer guard alone with its
// code, or both with the inner one's. A count of one moment beside the code
// of another would end a reported failure with 0.
TEST(Signals, GuardCountAndCodeAreOnlySeenTogether) {
  constexpr long kLooks = 1000000;
  ExitOnCloseRequestWhileBlocked outer(1);
  std::atomic<long> looks{0}, torn{0};
  std::atomic<bool> done{false};
  std::thread observer([&] {
    while (!done.load()) {
      const CloseRequestGuards now = CurrentCloseRequestGuards();
      if (!(now.alive == 1 && now.exit_code == 1) && !(now.alive == 2 && now.exit_code == 0))
        torn.fetch_add(1);
      looks.fetch_add(1);
    }
  });
  // Runs until the other thread has looked often enough, however late it
  // was scheduled.
  while (looks.load() < kLooks) {
    ExitOnCloseRequestWhileBlocked inner(0);
  }
  done.store(true);
  observer.join();
  EXPECT_EQ(torn.load(), 0) << "of " << looks.load() << " looks";
  EXPECT_EQ(CurrentCloseRequestGuards().alive, 1);
  EXPECT_EQ(CurrentCloseRequestGuards().exit_code, 1);
}

TEST(Signals, MaskGuardRestoresTheMaskOnAnException) {
  sigset_t before;
  pthread_sigmask(SIG_SETMASK, nullptr, &before);
  EXPECT_FALSE(sigismember(&before, SIGUSR1));
  try {
    AllSignalsBlockedForNewThreads guard;
    sigset_t inside;
    pthread_sigmask(SIG_SETMASK, nullptr, &inside);
    EXPECT_TRUE(sigismember(&inside, SIGUSR1));
    throw std::runtime_error("thread could not start");
  } catch (const std::runtime_error&) {
  }
  sigset_t after;
  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  EXPECT_FALSE(sigismember(&after, SIGUSR1));
}

}  // namespace
