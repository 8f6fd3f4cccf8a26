// How the process ends once the program has torn itself down.
#include <stdio.h>
#include <unistd.h>

#include <cstdlib>

#include "app/Platform.h"
#include "platform/linux/process/SanitizedBuild.h"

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
