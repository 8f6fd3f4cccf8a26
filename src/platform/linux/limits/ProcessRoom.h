// What the process's limits leave room for: address space, and threads.
// Asked when something failed, so that a report names a reason only when it
// is confirmed (no memory is not the same as a library on a noexec mount,
// or a thread the process limit refuses), and before a library gets a
// chance to wait for a thread that was never made (libpulse's
// pa_thread_new takes pthread_create's positive error for success, and its
// caller, like ALSA's pulse plugin, then waits for that thread for ever).
//
// Threads: every function may be called from any thread.
#pragma once

#include <cstddef>
#include <string>

// Whether an anonymous private mapping of `bytes` can be made now (it is
// unmade at once): false when the address space (a limit such as ulimit -v)
// or the machine's memory has no room for it.
bool RoomForMapping(std::size_t bytes);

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
inline bool MemoryRanOut() { return !RoomForMapping(kLargerThanARealFileAsks); }

// pthread_create's `error` for a thread with a stack of `stack_bytes` (0:
// glibc's default), told apart: glibc gives EAGAIN both for a stack it
// could not map and for the process limit (RLIMIT_NPROC), so EAGAIN becomes
// ENOMEM when a mapping of the stack's size fails now as well.
int ConfirmedThreadError(int error, std::size_t stack_bytes);

// Starts a thread with a stack of `stack_bytes` that ends at once, and
// waits until the system has let it go; 0 when it could be made, else
// ConfirmedThreadError's answer. Costs about what a thread start costs, and
// glibc keeps the stack for the next thread of that size.
int ThreadStartError(std::size_t stack_bytes);

// The user's text for a thread that could not be started with `error`
// (other than ENOMEM, which is no memory):
// "Cannot start a thread: Resource temporarily unavailable."
std::string CannotStartThreadText(int error);

// Room in the heap, held for a library whose allocations are not all
// checked, so that the allocations of one call of it are served from memory
// the process already has, whatever else maps memory meanwhile (another
// thread, a limit on the address space). Taken in pieces below malloc's
// mapping threshold with a small block above them, which keeps them in the
// heap once they are freed; Release hands them to the next allocations,
// and malloc serves even the large ones from the heap and gives none of it
// back until the room is destroyed (its mapping threshold is raised and its
// trimming is off meanwhile; both come back to glibc's defaults, fixed).
//
// Threads: one thread owns it; malloc's behaviour changes for all while
// the room is released.
class HeapRoom {
 public:
  explicit HeapRoom(std::size_t bytes);
  ~HeapRoom();
  HeapRoom(const HeapRoom&) = delete;
  HeapRoom& operator=(const HeapRoom&) = delete;

  // Whether all of it could be taken: no room is no memory.
  bool Held() const { return held_; }
  // The room goes to the allocations that follow.
  void Release();

 private:
  void FreePieces();

  static constexpr std::size_t kMaxPieces = 1024;
  void* pieces_[kMaxPieces] = {};
  std::size_t count_ = 0;
  void* fence_ = nullptr;
  bool held_ = false;
  bool released_ = false;
};
