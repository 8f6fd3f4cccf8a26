// A shared library opened by its soname only when a play needs it, and the
// functions looked up in it. The parts that load a large library this way
// (FFmpeg's for the formats only it reads, FluidSynth for MIDI, libasound
// for the ALSA fallback) each keep a table of the functions they call, and
// fill it through one of these.
//
// A library counts as usable only when it opened and every function was
// found; a library whose structures we lay out by our headers (FFmpeg's)
// must also say it is a version those headers describe (RequireVersion).
// The others (FluidSynth, libasound) are called only through functions on
// handles they keep opaque, so their soname is their whole promise: each
// soname has had one major version only (libfluidsynth.so.3 is every 2.x
// from 2.2 on, libasound.so.2 every 1.x), which no check could tell apart,
// and a function one of them lacks is found missing by its look-up.
//
// Threads: built and filled on one thread; read-only afterwards.
// Ownership: the handle is never closed. These libraries keep global state
// (log handlers, codec tables, configuration) for the rest of the process,
// and the function tables taken from them live as long.
#pragma once

#include <initializer_list>
#include <string>

class OnDemandLibrary {
 public:
  enum class Failure {
    kNone,
    kNotInstalled,  // no file of that name, or one the loader refuses
    kNoMemory,      // the loader ran out of memory or address space
    kUnmappable,    // there, but its segments could not be mapped for another
                    // reason (a noexec mount): the loader's words say so
    kIncomplete,    // a function we call is missing from it
    kOtherVersion,  // another major version than ours, or an older minor one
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

  // To be called once the version function has been resolved, with the
  // major and minor version the library reports and those of our headers:
  // the major must be ours, the minor at least ours (a library adds fields
  // to its structures within a major version, and headers of a later minor
  // describe fields an older library does not have).
  void RequireVersion(int foundMajor, int foundMinor, int builtMajor, int builtMinor);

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
LoadFailure FirstFailure(std::initializer_list<const OnDemandLibrary*> libraries);
template <class... Libraries>
LoadFailure FirstFailure(const Libraries&... libraries) {
  return FirstFailure({&libraries...});
}

// Says what is missing, for the user: "the package libavformat<N> is not
// installed" (the soname where `package` is empty), or what is wrong with
// the library that answered. Throws std::bad_alloc for kNoMemory: that is no
// missing library, and is reported as what it is.
std::string WhatIsMissing(const LoadFailure& failure, const char* package);
