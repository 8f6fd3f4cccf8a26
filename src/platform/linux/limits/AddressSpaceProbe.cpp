/*
 * Tries the mapping for real and unmaps it untouched; zero bytes never fit.
 */
#include "platform/linux/limits/AddressSpaceProbe.h"

#include <sys/mman.h>

bool MappingFits(std::size_t bytes) {
  void* room = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (room == MAP_FAILED) return false;
  munmap(room, bytes);
  return true;
}
