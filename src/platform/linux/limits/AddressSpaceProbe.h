// Whether the address space has room now: asked when a library failed, so
// that a report says no memory only when that is confirmed (no memory is
// not the same as a damaged file a library refused to allocate for, or a
// library on a noexec mount).
//
// Threads: every function may be called from any thread.
#pragma once

#include <cstddef>

// Whether an anonymous private mapping of `bytes` can be made now (it is
// unmade at once): false when the address space (a limit such as ulimit -v)
// or the machine's memory has no room for it.
bool MappingFits(std::size_t bytes);

// Larger than any one block a real sound file makes a library allocate
// (FFmpeg's packets, tables and frames, FluidSynth's samples stay in the
// low MiB). An allocation that failed for want of memory leaves no room for
// a mapping this large either (glibc's malloc maps at least 1 MiB when its
// heap cannot grow); a damaged file that asked a library for more than it
// lets itself allocate (a sample table of billions of entries) gets the
// same error from it while such a mapping still fits.
inline constexpr std::size_t kLargerThanARealFileAsks = 64u << 20;

// Whether a library's "out of memory" was the process's: false while a
// mapping of kLargerThanARealFileAsks still fits, when the library's
// failure is taken as any other.
inline bool MemoryRanOut() { return !MappingFits(kLargerThanARealFileAsks); }
