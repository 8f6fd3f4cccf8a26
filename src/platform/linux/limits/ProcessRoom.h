// What the process's limits leave room for: address space, and threads.
// Asked when something failed, so that a report names a reason only when it
// is confirmed (no memory is not the same as a library on a noexec mount,
// or a thread the process limit refuses), and before a library gets a
// chance to wait for a thread that was never made (libpulse's
// pa_thread_new takes pthread_create's positive error for success, and its
// caller, like ALSA's pulse plugin, then waits for that thread for ever).
//
// Threads: every function may be called from any thread.
#pragma once

#include <cstddef>
#include <string>

// Whether an anonymous private mapping of `bytes` can be made now (it is
// unmade at once): false when the address space (a limit such as ulimit -v)
// or the machine's memory has no room for it.
bool RoomForMapping(std::size_t bytes);

// glibc's malloc maps at least this much when its heap cannot grow, so a
// small allocation that failed for want of memory leaves no room for a
// mapping of this size either.
inline constexpr std::size_t kMallocFallbackMapping = 1u << 20;

// Whether a library's "out of memory" was the process's: false while a
// mapping of kMallocFallbackMapping still fits (a damaged file that asked
// for more than the library lets itself allocate, say).
inline bool MemoryRanOut() { return !RoomForMapping(kMallocFallbackMapping); }

// The stack libpulse asks for its mainloop's thread.
inline constexpr std::size_t kLibpulseThreadStack = 8u << 20;

// pthread_create's `error` for a thread with a stack of `stack_bytes` (0:
// glibc's default), told apart: glibc gives EAGAIN both for a stack it
// could not map and for the process limit (RLIMIT_NPROC), so EAGAIN becomes
// ENOMEM when a mapping of the stack's size fails now as well.
int ConfirmedThreadError(int error, std::size_t stack_bytes);

// Starts a thread with a stack of `stack_bytes` that ends at once, and
// waits until the system has let it go; 0 when it could be made, else
// ConfirmedThreadError's answer. Costs about what a thread start costs, and
// glibc keeps the stack for the next thread of that size.
int ThreadStartError(std::size_t stack_bytes);

// The user's text for a thread that could not be started with `error`
// (other than ENOMEM, which is no memory):
// "Cannot start a thread: Resource temporarily unavailable."
std::string CannotStartThreadText(int error);
