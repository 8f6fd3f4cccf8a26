// Whether a thread can start, and why not: asked before a library gets a
// chance to wait for a thread that was never made (libpulse's
// pa_thread_new takes pthread_create's positive error for success, and its
// caller, like ALSA's pulse plugin, then waits for that thread for ever),
// and when a thread of ours could not start, so that a report names the
// confirmed reason (no memory, or the process limit).
//
// Threads: every function may be called from any thread.
#pragma once

#include <cstddef>
#include <string>

// pthread_create's `error` for a thread with a stack of `stack_bytes` (0:
// glibc's default), told apart: glibc gives EAGAIN both for a stack it
// could not map and for the process limit (RLIMIT_NPROC), so EAGAIN becomes
// ENOMEM when a mapping of the stack's size fails now as well.
int ConfirmedThreadError(int error, std::size_t stack_bytes);

// Starts a thread with a stack of `stack_bytes` that ends at once, and
// waits until the system has let it go (at most 100 ms by the clock); 0
// when it could be made, else ConfirmedThreadError's answer. Costs about
// what a thread start costs, and glibc keeps the stack for the next thread
// of that size.
int ThreadStartError(std::size_t stack_bytes);

// The user's text for a thread that could not be started with `error`
// (other than ENOMEM, which is no memory):
// "Cannot start a thread: Resource temporarily unavailable."
std::string CannotStartThreadText(int error);
