// Termination signals as close requests. SIGTERM, SIGINT and SIGHUP are
// caught (even when the parent started us with them ignored) and turned into
// a byte on a self-pipe that the event loop watches; SIGPIPE is ignored so
// that a vanished sound server or stderr reader surfaces as an error return.
#pragma once

// Installs the handlers once; returns the read end of the self-pipe, which
// becomes readable after the first close request.
int InstallCloseRequestSignals();

// Empties the self-pipe after its close requests have been taken.
void DrainCloseRequests(int readFd);

// Called when a close request has been taken: if the process is still
// there `milliseconds` later, it ends then with exit code 0. Tearing down
// waits on others (a sound server that stopped answering keeps libpulse's
// flush and write waiting forever), and a close request must end the
// process all the same.
void EndProcessIfStillRunningAfter(int milliseconds);

// While one of these lives, a close request ends the process at once with
// exit code 0: the main thread is then inside a call that may block (an open
// of a sound file or of the sound server) and could not take the request
// from the loop. Nothing is playing yet at such a moment.
class ExitOnCloseRequestWhileBlocked {
 public:
  ExitOnCloseRequestWhileBlocked();
  ~ExitOnCloseRequestWhileBlocked();
  ExitOnCloseRequestWhileBlocked(const ExitOnCloseRequestWhileBlocked&) = delete;
  ExitOnCloseRequestWhileBlocked& operator=(const ExitOnCloseRequestWhileBlocked&) = delete;
};
