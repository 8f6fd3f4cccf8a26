// How the process ends: EndProcess (app/Platform.h) once the program has
// torn itself down, and the deadline that ends it when the teardown hangs.
// Main thread only; the deadline is process-wide (SIGALRM and the real-time
// interval timer are ours alone).
//
// Every wait of the program, and what ends it:
// - The event loop (process/EventLoop.h) waits in poll() with no deadline
//   of its own: for the play's end, which the player thread always brings
//   (below), and for close requests. Nothing else runs the process.
// - The sound server (output/PulseOutput.h): the handshake ends within its
//   own bound (kHandshakeEndUsec), starting the stream, writing and
//   draining within kOutputStallLimit of the last sound taken, a flush
//   within a quarter second; Abort wakes every one of them at once. Opening
//   first waits for libpulse's own thread to begin connecting, which holds
//   only while that thread could be made.
// - The thread probe (limits/ThreadProbe.h: ThreadStartError), asked before
//   libpulse or ALSA is: it joins a thread that ends at once, then waits
//   for the system to release it, at most 100 ms by the clock.
// - ALSA (output/AlsaOutput.cpp): opened non-blocking; writes and the drain
//   wait in 5 ms slices up to kOutputStallLimit, and look at the abort flag
//   between them.
// - Decoders: they read regular files only (a FIFO or a device is refused
//   before), libmpg123, libsndfile and FFmpeg (one decoding thread, no
//   network) on the calling thread; FluidSynth renders on it with no timer
//   thread and ends a tail after the last event at kLongestTailFrames. Open
//   seeks to the play's start on the main thread: a walk or a decode from
//   the start that the file's size bounds, and for MIDI a silent render
//   that only the events bound, cut at kFarthestSeekFrames
//   (midi/MidiSource.h: an hour of sound, seconds of rendering). A file
//   system that hangs a read is the one wait nothing here can end; while
//   the main thread reads or seeks, a close request ends the process at
//   once (ExitOnCloseRequestWhileBlocked).
// - The close path: the device's teardown aborts the output and joins the
//   player thread, which then returns within one chunk (or once its seek
//   is done, in a play that starts with one); the error box's X
//   connection is shut before it is closed, and the hidden window's is
//   closed with nothing more sent. After a close request or an error
//   report, EndProcessIfStillRunningAfter bounds the whole teardown.
// - X11: the hidden window is connected on a thread of its own that nothing
//   waits for (x11/X11WindowMaker.h); the error box's set-up, which waits
//   for the X server's answers, is bounded by this deadline with the report
//   as its last words; once it is up the box waits only for the user, in
//   the loop, where close requests end it.
// - Standard error: a report waits at most a second for a reader
//   (process/StderrReport.h); the deadline's last words never wait.
#pragma once

#include <string>

// If the process is still there `milliseconds` later, it ends then with
// `exitCode`, after writing `lastWords` (a report that could not be shown
// otherwise) to standard error when that takes them without waiting.
// Tearing down waits on others (an X server that stopped answering), and a
// process whose end has been decided must end all the same. A later call
// replaces an earlier one, its words included. Up to 4096 bytes of words
// are kept.
void EndProcessIfStillRunningAfter(int milliseconds, int exitCode,
                                   const std::string& lastWords = std::string());
// Withdraws that: the teardown is over.
void CancelProcessEnd();
