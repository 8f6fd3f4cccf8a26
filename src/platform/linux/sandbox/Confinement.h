// What a decoder process may still do once it is confined, before it reads
// the first byte of a file: read the files its libraries load (those in the
// folders the loaded libraries came from, ld.so.cache, the sound font) and
// talk over the descriptors it already holds. No new socket, no connect,
// no exec, no ptrace, no signal to another process, no open for writing;
// no write anywhere in the file system. A kernel without one of the means
// (Landlock, seccomp) leaves that part undone and the play goes on.
//
// Threads: called in a process with one thread, which is then confined
// along with every thread it makes.
#pragma once

#include <string>
#include <vector>

struct ConfinementDone {
  int landlock_abi = 0;    // 0: none
  bool seccomp = false;
  bool no_new_privileges = false;
};

// `readable_folders` and `readable_files` besides the loaded libraries'
// folders (missing ones are skipped).
ConfinementDone ConfineThisProcess(const std::vector<std::string>& readable_folders,
                                   const std::vector<std::string>& readable_files);
