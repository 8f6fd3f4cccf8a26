// How the process ends: EndProcess (app/Platform.h) once the program has
// torn itself down, and the deadline that ends it when the teardown hangs.
// Main thread only; the deadline is process-wide (SIGALRM and the real-time
// interval timer are ours alone).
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
