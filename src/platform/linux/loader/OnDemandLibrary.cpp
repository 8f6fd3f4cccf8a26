#include "platform/linux/loader/OnDemandLibrary.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace {

// A library that is there but does not fit into memory is no missing one.
// glibc's loader reports it in words only (errno is not kept): its own
// allocations failing carry strerror(ENOMEM), its mappings of the library's
// segments failing say so without a reason, and in practice that reason is
// the address space (a limit, or a machine out of memory). The process
// never calls setlocale(), so the texts are the loader's untranslated ones.
bool OutOfMemory(const char* loader_error) {
  if (loader_error == nullptr) return false;
  for (const char* text : {static_cast<const char*>(std::strerror(ENOMEM)),
                           "failed to map segment from shared object",
                           "cannot map zero-fill pages"}) {
    if (std::strstr(loader_error, text) != nullptr) return true;
  }
  return false;
}

}  // namespace

OnDemandLibrary::OnDemandLibrary(const char* soname) : soname_(soname) {
  dlerror();  // an older failure's text must not be read as this one's
  handle_ = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle_ != nullptr) return;
  const char* error = dlerror();
  failure_ = OutOfMemory(error) ? Failure::kNoMemory : Failure::kNotInstalled;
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

void OnDemandLibrary::RequireMajorVersion(int found, int built) {
  if (!Ok() || found == built) return;
  failure_ = Failure::kOtherVersion;
  detail_ = std::string(soname_) + " is version " + std::to_string(found) + ", not " +
            std::to_string(built);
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
