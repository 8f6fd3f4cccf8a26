// The deadline that ends the process when its teardown hangs. Once a play
// is over (its notification came, or the end watch gave up on it) or the
// loop has ended, only the teardown is left: pausing and closing the media
// device, releasing the windows and COM. A media device's close has been
// seen never to return (Wine 10's MP3 device), and a call that does not
// return cannot be ended from the thread that made it: a thread of our own
// waits for the deadline and ends the process from there.
//
// What the host reads is decided before the deadline is armed: a report
// line has been written by then (WindowsShell writes it before anything
// that may hang), and the exit code is the one the program would have
// ended with.
//
// Any thread may call these; the deadline's thread is made on the first
// arming and lives as long as the process.
#pragma once

// The exit code a forced end gives from now on: 0 until an error has been
// reported, then 1, as the program ends after any report.
void SetForcedExitCode(int exitCode);

// If the process is still there `milliseconds` later, it ends then with the
// forced exit code. TerminateProcess, not ExitProcess: ExitProcess runs
// every DLL's detach, which may wait for the very lock the hanging call
// holds. A later call replaces an earlier one. Where no thread can be made,
// there is no deadline and the teardown runs as it would without one.
// From the first call on, a fault that nothing handles, in any thread, ends
// the process the same way at once: the same close has also been seen to
// fault inside Wine 10 (an access violation), which would end the process
// with the fault's code instead of the one decided.
void EndProcessIfStillRunningAfter(unsigned milliseconds);

// How long the teardown gets. Pausing and closing a device takes tens of
// milliseconds (measured under Wine 8 and 10: 9-41 ms, natively); this is
// only for one that never returns, with room for an emulated, loaded
// machine.
constexpr unsigned kTeardownDeadlineMs = 2000;
