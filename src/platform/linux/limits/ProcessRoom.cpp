#include "platform/linux/limits/ProcessRoom.h"

#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::size_t DefaultThreadStack() {
  pthread_attr_t attr;
  std::size_t size = 0;
  if (pthread_getattr_default_np(&attr) == 0) {
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
  }
  return size;
}

void* NoteOwnThreadId(void* tid) {
  *static_cast<pid_t*>(tid) = static_cast<pid_t>(syscall(SYS_gettid));
  return nullptr;
}

// A joined thread still counts against the process limit for a moment: the
// kernel wakes the joiner before it releases the task. Its entry in
// /proc/self/task goes with that release; a thread started before then
// could be refused although ours had ended. Bounded by the clock: a pause
// lasts longer than asked (the timer slack), so a count of pauses would
// not say how long the wait took.
constexpr std::chrono::milliseconds kLongestReleaseWait{100};

void WaitUntilReleased(pid_t tid) {
  char path[48];
  std::snprintf(path, sizeof path, "/proc/self/task/%d", static_cast<int>(tid));
  // The release follows the join within microseconds: short pauses keep
  // the wait off the way to the first sound.
  const timespec pause{0, 10 * 1000};
  const auto deadline = std::chrono::steady_clock::now() + kLongestReleaseWait;
  while (access(path, F_OK) == 0 && std::chrono::steady_clock::now() < deadline)
    nanosleep(&pause, nullptr);
}

}  // namespace

bool RoomForMapping(std::size_t bytes) {
  void* room = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (room == MAP_FAILED) return false;
  munmap(room, bytes);
  return true;
}

int ConfirmedThreadError(int error, std::size_t stack_bytes) {
  if (error != EAGAIN) return error;
  const std::size_t stack = stack_bytes != 0 ? stack_bytes : DefaultThreadStack();
  return stack != 0 && !RoomForMapping(stack) ? ENOMEM : EAGAIN;
}

int ThreadStartError(std::size_t stack_bytes) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return ENOMEM;
  if (stack_bytes != 0) pthread_attr_setstacksize(&attr, stack_bytes);
  // The probe takes no signal: close requests belong to the main thread.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  pid_t tid = 0;
  pthread_t thread;
  const int error = pthread_create(&thread, &attr, NoteOwnThreadId, &tid);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  pthread_attr_destroy(&attr);
  if (error != 0) return ConfirmedThreadError(error, stack_bytes);
  pthread_join(thread, nullptr);
  if (tid != 0) WaitUntilReleased(tid);
  return 0;
}

std::string CannotStartThreadText(int error) {
  return std::string("Cannot start a thread: ") + std::strerror(error) + ".";
}

namespace {

// Below glibc's default mapping threshold (128 KiB), so that each piece is
// cut from the heap.
constexpr std::size_t kHeapPiece = 120 * 1024;
// glibc's default threshold, and the highest it takes: while the room is
// released, blocks up to this size come from the heap (and its room).
constexpr int kDefaultMappingThreshold = 128 * 1024;
constexpr int kHighestMappingThreshold = 32 * 1024 * 1024;
// glibc's default, and none at all: while the room is released, the heap
// is never given back, also where the pieces lay next to its top (the
// small block above them may have come from a hole lower down).
constexpr int kDefaultTrimThreshold = 128 * 1024;
constexpr int kNoTrimming = 1 << 30;

}  // namespace

HeapRoom::HeapRoom(std::size_t bytes) {
  count_ = 0;
  for (std::size_t taken = 0; taken < bytes && count_ < kMaxPieces; taken += kHeapPiece) {
    void* piece = std::malloc(kHeapPiece);
    if (piece == nullptr) {
      FreePieces();
      return;
    }
    pieces_[count_++] = piece;
  }
  fence_ = std::malloc(1);
  if (fence_ == nullptr) {
    FreePieces();
    return;
  }
  held_ = true;
}

HeapRoom::~HeapRoom() {
  FreePieces();
  std::free(fence_);
  if (released_) {
    mallopt(M_MMAP_THRESHOLD, kDefaultMappingThreshold);
    mallopt(M_TRIM_THRESHOLD, kDefaultTrimThreshold);
  }
}

void HeapRoom::Release() {
  if (!held_ || released_) return;
  released_ = true;
  mallopt(M_MMAP_THRESHOLD, kHighestMappingThreshold);
  mallopt(M_TRIM_THRESHOLD, kNoTrimming);
  FreePieces();
}

void HeapRoom::FreePieces() {
  for (std::size_t i = 0; i < count_; ++i) std::free(pieces_[i]);
  count_ = 0;
}
