#include "platform/linux/decode/OnDemandLibrary.h"

#include <dlfcn.h>

#include <cstring>
#include <new>

namespace {

// The dynamic loader keeps no errno for a failed dlopen, only its text.
// glibc says "failed to map segment from shared object" when mmap refused a
// segment (under an address space limit, or with no memory left to commit)
// and names ENOMEM's text where an allocation of its own failed; a library
// that is not installed reads "cannot open shared object file".
constexpr const char* kOutOfMemoryTexts[] = {"failed to map segment", "Cannot allocate memory",
                                             "cannot allocate memory"};

}  // namespace

void* OpenOnDemandLibrary(const char* soname) {
  dlerror();  // an older failure's text must not be read as this one's
  void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (library != nullptr) return library;
  const char* why = dlerror();
  for (const char* text : kOutOfMemoryTexts) {
    if (why != nullptr && std::strstr(why, text) != nullptr) throw std::bad_alloc();
  }
  return nullptr;
}
