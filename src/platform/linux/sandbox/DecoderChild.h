// The decoder process's side: it confines itself, then serves the
// player's requests with the player's decoders, one file at a time, until
// the player goes. Every parse of a file's bytes happens here.
//
// Threads: runs in a freshly forked child of a process with one thread.
#pragma once

#include <sys/types.h>

// Never returns: the process ends when the channel does. `channel` is its
// end of the socket pair; `player` the process that made it.
[[noreturn]] void RunDecoderChild(int channel, pid_t player);
