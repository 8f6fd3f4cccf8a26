#include "platform/linux/loader/OnDemandLibrary.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr char kMapFailure[] = "failed to map segment from shared object";
constexpr char kZeroFillFailure[] = "cannot map zero-fill pages";

// The file the loader names at the start of its text ("libx.so.1: failed
// to map ..."), where the loader would find it: as named when that is a
// path, else in LD_LIBRARY_PATH's folders or beside the C library (the
// system's library folder, where its cache points for every library we
// load); empty when none is found.
std::string FailedFile(const char* loader_error) {
  const char* colon = std::strstr(loader_error, ": ");
  if (colon == nullptr) return {};
  const std::string name(loader_error, colon);
  if (name.find('/') != std::string::npos) return name;
  std::string folders;
  if (const char* path = std::getenv("LD_LIBRARY_PATH")) folders = std::string(path) + ":";
  Dl_info libc{};
  if (dladdr(reinterpret_cast<void*>(&std::strlen), &libc) != 0 && libc.dli_fname != nullptr) {
    const std::string file = libc.dli_fname;
    folders += file.substr(0, file.rfind('/'));
  }
  std::size_t from = 0;
  while (from <= folders.size()) {
    const std::size_t to = std::min(folders.find(':', from), folders.size());
    const std::string candidate = folders.substr(from, to - from) + "/" + name;
    struct stat status;
    if (to > from && stat(candidate.c_str(), &status) == 0) return candidate;
    from = to + 1;
  }
  return {};
}

// Why the loader could not map `file`, asked again: its first page mapped
// as the loader maps code. 0 when that works now.
int MappingError(const std::string& file) {
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  void* page = mmap(nullptr, 1, PROT_READ | PROT_EXEC, MAP_PRIVATE, fd, 0);
  const int error = page == MAP_FAILED ? errno : 0;
  if (page != MAP_FAILED) munmap(page, 1);
  close(fd);
  return error;
}

// A library that is there but does not fit into memory is no missing one.
// glibc's loader reports it in words only (errno is not kept): its own
// allocations failing carry strerror(ENOMEM); its mappings of a library's
// segments failing say so without a reason, and so does a library on a
// noexec mount. So the mapping is tried again, once the loader has let go
// of all it had mapped for this load: a mount that forbids it (EPERM) or a
// file that cannot be mapped refuses again, while room that ran out is
// back (or refuses with ENOMEM). Only that counts as no memory. The process
// never calls setlocale(), so the texts are the loader's untranslated ones.
OnDemandLibrary::Failure WhyNotLoaded(const char* loader_error) {
  using Failure = OnDemandLibrary::Failure;
  if (loader_error == nullptr) return Failure::kNotInstalled;
  if (std::strstr(loader_error, std::strerror(ENOMEM)) != nullptr) return Failure::kNoMemory;
  if (std::strstr(loader_error, kMapFailure) == nullptr &&
      std::strstr(loader_error, kZeroFillFailure) == nullptr)
    return Failure::kNotInstalled;
  const std::string file = FailedFile(loader_error);
  if (file.empty()) return Failure::kUnmappable;
  const int error = MappingError(file);
  return error == 0 || error == ENOMEM ? Failure::kNoMemory : Failure::kUnmappable;
}

}  // namespace

OnDemandLibrary::OnDemandLibrary(const char* soname) : soname_(soname) {
  dlerror();  // an older failure's text must not be read as this one's
  handle_ = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle_ != nullptr) return;
  const char* error = dlerror();
  failure_ = WhyNotLoaded(error);
  detail_ = error != nullptr ? error : soname;
}

void* OnDemandLibrary::Symbol(const char* name) {
  if (!Ok()) return nullptr;
  void* symbol = dlsym(handle_, name);
  if (symbol == nullptr) {
    failure_ = Failure::kIncomplete;
    detail_ = std::string(soname_) + " has no " + name;
  }
  return symbol;
}

void* OnDemandLibrary::OptionalSymbol(const char* name) const {
  return Ok() ? dlsym(handle_, name) : nullptr;
}

void OnDemandLibrary::RequireVersion(int foundMajor, int foundMinor, int builtMajor,
                                     int builtMinor) {
  if (!Ok() || (foundMajor == builtMajor && foundMinor >= builtMinor)) return;
  failure_ = Failure::kOtherVersion;
  detail_ = std::string(soname_) + " is version " + std::to_string(foundMajor) + "." +
            std::to_string(foundMinor) + ", not " + std::to_string(builtMajor) + "." +
            std::to_string(builtMinor) + " or a later " + std::to_string(builtMajor);
}

LoadFailure FirstFailure(std::initializer_list<const OnDemandLibrary*> libraries) {
  for (const OnDemandLibrary* library : libraries) {
    if (!library->Ok()) return {library->failure(), library->soname(), library->detail()};
  }
  return {};
}

std::string WhatIsMissing(const LoadFailure& failure, const char* package) {
  switch (failure.kind) {
    case OnDemandLibrary::Failure::kNoMemory:
      throw std::bad_alloc();
    case OnDemandLibrary::Failure::kNotInstalled:
      return (*package ? std::string("the package ") + package : failure.soname) +
             " is not installed";
    default:
      return failure.detail;
  }
}
