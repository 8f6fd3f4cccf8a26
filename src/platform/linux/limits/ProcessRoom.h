// Room held in the heap for a library (the address-space probe and the
// thread probe are AddressSpaceProbe.h and ThreadProbe.h).
#pragma once

#include <cstddef>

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
