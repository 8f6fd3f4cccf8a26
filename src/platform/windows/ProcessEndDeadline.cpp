/*
 * Keeps one deadline for the whole process. An arming call stores the due time under the lock and
 * sets an event; one thread, woken by that event or by its own timeout, reads the time again and
 * terminates the process once it has passed. The exit code is read under the same lock, so the
 * latest one set before that read counts.
 */
#include "platform/windows/ProcessEndDeadline.h"

#include <windows.h>

#include <algorithm>

namespace {

// Guarded by `lock`; the deadline's thread reads them, the arming threads
// write them.
SRWLOCK lock = SRWLOCK_INIT;
HANDLE rearmed = nullptr;    // auto-reset: `due` has changed
HANDLE watcher = nullptr;    // the deadline's thread, once made
ULONGLONG due = 0;           // GetTickCount64 time; 0 while unarmed
int forced_exit_code = 0;

DWORD WINAPI WatchDeadline(void*) {
  for (;;) {
    AcquireSRWLockShared(&lock);
    const ULONGLONG when = due;
    const int exit_code = forced_exit_code;
    ReleaseSRWLockShared(&lock);
    DWORD wait = INFINITE;
    if (when != 0) {
      const ULONGLONG now = GetTickCount64();
      if (now >= when) TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exit_code));
      // Capped one below INFINITE, which would wait without end; a wait that runs out early only
      // goes round the loop again.
      wait = static_cast<DWORD>(std::min<ULONGLONG>(when - now, INFINITE - 1));
    }
    // An arming between the read of `due` and this wait is not lost: the event stays set until a
    // wait takes it.
    WaitForSingleObject(rearmed, wait);
  }
}

int ForcedExitCode() {
  AcquireSRWLockShared(&lock);
  const int exit_code = forced_exit_code;
  ReleaseSRWLockShared(&lock);
  return exit_code;
}

LONG WINAPI EndOnFault(EXCEPTION_POINTERS*) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(ForcedExitCode()));
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

void SetForcedExitCode(int exitCode) {
  AcquireSRWLockExclusive(&lock);
  forced_exit_code = exitCode;
  ReleaseSRWLockExclusive(&lock);
}

void EndProcessIfStillRunningAfter(unsigned milliseconds) {
  SetUnhandledExceptionFilter(EndOnFault);
  AcquireSRWLockExclusive(&lock);
  if (!watcher) {
    if (!rearmed) rearmed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (rearmed) watcher = CreateThread(nullptr, 0, WatchDeadline, nullptr, 0, nullptr);
  }
  // Never 0: that means unarmed.
  due = std::max<ULONGLONG>(GetTickCount64() + milliseconds, 1);
  const bool watched = watcher != nullptr;
  ReleaseSRWLockExclusive(&lock);
  if (watched) SetEvent(rearmed);
}
