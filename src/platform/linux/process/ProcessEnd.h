// How the process ends: EndProcess (app/Platform.h) once the program has
// torn itself down, and the deadline that ends it when the teardown hangs.
// Main thread only; the deadline is process-wide (SIGALRM and the real-time
// interval timer are ours alone).
#pragma once

// If the process is still there `milliseconds` later, it ends then with
// `exitCode`. Tearing down waits on others (an X server that stopped
// answering), and a process whose end has been decided must end all the
// same. A later call replaces an earlier one.
void EndProcessIfStillRunningAfter(int milliseconds, int exitCode);
// Withdraws that: the teardown is over.
void CancelProcessEnd();
