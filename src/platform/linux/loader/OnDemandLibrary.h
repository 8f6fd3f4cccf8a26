// A shared library opened by its soname only when a play needs it, and the
// functions looked up in it. The parts that load a large library this way
// (FFmpeg's for the formats only it reads, FluidSynth for MIDI, libasound
// for the ALSA fallback) each keep a table of the functions they call, and
// fill it through one of these.
//
// A library counts as usable only when it opened, every function was found,
// and it says it is the major version our headers describe: structures are
// laid out by those headers, so a library of another major version is as
// good as none, never one to call.
//
// Threads: built and filled on one thread; read-only afterwards.
// Ownership: the handle is never closed. These libraries keep global state
// (log handlers, codec tables, configuration) for the rest of the process,
// and the function tables taken from them live as long.
#pragma once

#include <string>

class OnDemandLibrary {
 public:
  enum class Failure {
    kNone,
    kNotInstalled,  // no file of that name, or one the loader refuses
    kNoMemory,      // the loader ran out of memory or address space
    kIncomplete,    // a function we call is missing from it
    kOtherVersion,  // it answers with another major version than ours
  };

  explicit OnDemandLibrary(const char* soname);
  OnDemandLibrary(const OnDemandLibrary&) = delete;
  OnDemandLibrary& operator=(const OnDemandLibrary&) = delete;

  // Looks `name` up and stores it in `function`, or nullptr; the first
  // miss marks the library incomplete. Does nothing once a step failed.
  template <class Function>
  void Resolve(const char* name, Function& function) {
    function = reinterpret_cast<Function>(Symbol(name));
  }

  // Looks up a function we can do without (nullptr when it is missing, or
  // the library failed); its absence marks nothing. It may come from a
  // library this one pulled in.
  template <class Function>
  void ResolveOptional(const char* name, Function& function) {
    function = reinterpret_cast<Function>(OptionalSymbol(name));
  }

  // To be called once the version function has been resolved: `found` is
  // the major version the library reports, `built` the one of our headers.
  void RequireMajorVersion(int found, int built);

  bool Ok() const { return failure_ == Failure::kNone; }
  Failure failure() const { return failure_; }
  const char* soname() const { return soname_; }
  // The loader's own words, the missing function, or the version found.
  const std::string& detail() const { return detail_; }

 private:
  void* Symbol(const char* name);
  void* OptionalSymbol(const char* name) const;

  const char* soname_;
  void* handle_ = nullptr;
  Failure failure_ = Failure::kNone;
  std::string detail_;
};

// Why a function table could not be filled: the first library that failed.
struct LoadFailure {
  OnDemandLibrary::Failure kind = OnDemandLibrary::Failure::kNone;
  std::string soname;
  std::string detail;
};

// A table of functions from one or more libraries, or why there is none.
template <class Table>
struct LoadedTable {
  // The table is filled and may be called.
  bool ok() const { return failure.kind == OnDemandLibrary::Failure::kNone; }

  Table table{};
  LoadFailure failure;
};

// The failure of the first of `libraries` that failed, or kNone.
template <class... Libraries>
LoadFailure FirstFailure(const Libraries&... libraries) {
  LoadFailure failure;
  (void)((libraries.Ok() ? false
                         : (failure = {libraries.failure(), libraries.soname(), libraries.detail()},
                            true)) ||
         ...);
  return failure;
}

// Says what is missing, for the user: "the package libavformat<N> is not
// installed" (the soname where `package` is empty), or what is wrong with
// the library that answered. Throws std::bad_alloc for kNoMemory: that is no
// missing library, and is reported as what it is.
std::string WhatIsMissing(const LoadFailure& failure, const char* package);
