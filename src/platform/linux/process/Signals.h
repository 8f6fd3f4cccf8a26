// Termination signals as close requests. SIGTERM, SIGINT and SIGHUP are held
// (blocked) from the first instruction of main() on, then caught (even when
// the parent started us with them ignored or blocked) and turned into a byte
// on a self-pipe that the event loop watches; a request that came in between
// is delivered then. SIGPIPE is ignored so that a vanished sound server or
// stderr reader surfaces as an error return.
#pragma once

#include <signal.h>

// Installs the handlers once and lets held requests in; returns the read end
// of the self-pipe, which becomes readable after the first close request.
int InstallCloseRequestSignals();

// Empties the self-pipe after its close requests have been taken.
void DrainCloseRequests(int readFd);

// While one of these lives, a close request ends the process at once with
// `exitCode` (1 once an error has been reported, else 0): the main thread is
// then inside a call that may block (an open of a sound file or of the sound
// server, a connection to the X server) and could not take the request from
// the loop. A request that came before and that the loop has not taken yet
// (DrainCloseRequests) ends it as it is made; one the loop has taken is the
// loop's. They nest: while any lives a request ends the process, with the
// innermost one's code. Main thread only; nothing is playing yet at such a
// moment.
class ExitOnCloseRequestWhileBlocked {
 public:
  explicit ExitOnCloseRequestWhileBlocked(int exitCode = 0);
  ~ExitOnCloseRequestWhileBlocked();
  ExitOnCloseRequestWhileBlocked(const ExitOnCloseRequestWhileBlocked&) = delete;
  ExitOnCloseRequestWhileBlocked& operator=(const ExitOnCloseRequestWhileBlocked&) = delete;

 private:
  unsigned outer_;  // the guards' count and code before this one
};

// What a close request that came now would find: how many guards live, and
// the code the innermost one ends the process with. The two change together
// and are read together, in one atomic word, as the signal handler reads
// them; any thread may look.
struct CloseRequestGuards {
  int alive;
  int exit_code;
};
CloseRequestGuards CurrentCloseRequestGuards();

// Blocks every signal on the calling thread while it lives, so that the
// threads started meanwhile (the player's, a sound library's) inherit a full
// mask: close requests belong to the main thread's loop. The previous mask
// comes back on every way out, an exception from the thread start included.
class AllSignalsBlockedForNewThreads {
 public:
  AllSignalsBlockedForNewThreads();
  ~AllSignalsBlockedForNewThreads();
  AllSignalsBlockedForNewThreads(const AllSignalsBlockedForNewThreads&) = delete;
  AllSignalsBlockedForNewThreads& operator=(const AllSignalsBlockedForNewThreads&) = delete;

 private:
  sigset_t previous_;
};
