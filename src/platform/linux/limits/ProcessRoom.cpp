#include "platform/linux/limits/ProcessRoom.h"

#include <malloc.h>

#include <cstdlib>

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
