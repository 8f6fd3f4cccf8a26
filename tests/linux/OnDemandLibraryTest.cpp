// Opening a library on demand: each way it can turn out unusable gives its
// own failure, the first failure sticks, and the text for the user says what
// is missing.
#include "platform/linux/loader/OnDemandLibrary.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "platform/linux/decode/DecoderLibraryNames.h"
#include "platform/linux/process/SanitizedBuild.h"

namespace {

using Failure = OnDemandLibrary::Failure;

constexpr const char* kNoSuchLibrary = "libpalvero-no-such-library.so.1";

// The C library this test runs with, by the path it was loaded from: a
// library that is surely there, without naming its version.
std::string LoadedLibc() {
  Dl_info info{};
  EXPECT_NE(dladdr(reinterpret_cast<void*>(&std::strlen), &info), 0);
  return info.dli_fname;
}

TEST(OnDemandLibrary, MissingLibraryIsNotInstalledAndNamesThePackage) {
  OnDemandLibrary library(kNoSuchLibrary);
  std::size_t (*length)(const char*) = &std::strlen;
  library.Resolve("strlen", length);
  EXPECT_EQ(length, nullptr);
  EXPECT_FALSE(library.Ok());
  EXPECT_EQ(library.failure(), Failure::kNotInstalled);
  EXPECT_NE(library.detail().find(kNoSuchLibrary), std::string::npos) << library.detail();
  const LoadFailure failure = FirstFailure(library);
  EXPECT_EQ(WhatIsMissing(failure, "libpalvero1"), "the package libpalvero1 is not installed");
  EXPECT_EQ(WhatIsMissing(failure, ""), std::string(kNoSuchLibrary) + " is not installed");
}

TEST(OnDemandLibrary, MissingFunctionMakesItIncompleteAndTheFirstFailureSticks) {
  const std::string libc = LoadedLibc();
  OnDemandLibrary library(libc.c_str());
  std::size_t (*length)(const char*) = nullptr;
  library.Resolve("strlen", length);
  ASSERT_TRUE(library.Ok()) << library.detail();
  EXPECT_EQ(length("four"), 4u);

  void (*missing)() = nullptr;
  library.Resolve("palvero_no_such_function", missing);
  EXPECT_EQ(missing, nullptr);
  EXPECT_EQ(library.failure(), Failure::kIncomplete);
  EXPECT_EQ(library.detail(), libc + " has no palvero_no_such_function");
  // Nothing is looked up after a failure, and no later step overwrites it.
  library.Resolve("strlen", length);
  EXPECT_EQ(length, nullptr);
  library.RequireVersion(2, 0, 1, 0);
  EXPECT_EQ(library.failure(), Failure::kIncomplete);
}

TEST(OnDemandLibrary, OnlyTheHeadersMajorAtTheirMinorOrLaterIsUsable) {
  const std::string libc = LoadedLibc();
  struct Case {
    int found_major, found_minor, built_major, built_minor;
    Failure expected;
  } const cases[] = {{61, 3, 61, 3, Failure::kNone},         {61, 19, 61, 3, Failure::kNone},
                     {61, 2, 61, 3, Failure::kOtherVersion}, {61, 0, 61, 3, Failure::kOtherVersion},
                     {62, 3, 61, 3, Failure::kOtherVersion}, {60, 9, 61, 3, Failure::kOtherVersion},
                     {62, 0, 61, 3, Failure::kOtherVersion}};
  for (const Case& c : cases) {
    const std::string found = std::to_string(c.found_major) + "." + std::to_string(c.found_minor);
    const std::string built = std::to_string(c.built_major) + "." + std::to_string(c.built_minor);
    SCOPED_TRACE(found + " against " + built);
    OnDemandLibrary library(libc.c_str());
    library.RequireVersion(c.found_major, c.found_minor, c.built_major, c.built_minor);
    EXPECT_EQ(library.failure(), c.expected);
    if (c.expected == Failure::kNone) continue;
    const std::string text = libc + " is version " + found + ", not " + built + " or a later " +
                             std::to_string(c.built_major);
    EXPECT_EQ(WhatIsMissing(FirstFailure(library), "libc6"), text);
  }
}

TEST(OnDemandLibrary, FirstFailureIsTheFirstLibraryThatFailed) {
  const std::string libc = LoadedLibc();
  OnDemandLibrary present(libc.c_str());
  OnDemandLibrary missing(kNoSuchLibrary);
  OnDemandLibrary wrong(libc.c_str());
  wrong.RequireVersion(2, 0, 1, 0);
  EXPECT_EQ(FirstFailure(present).kind, Failure::kNone);
  EXPECT_EQ(FirstFailure(present, missing, wrong).soname, kNoSuchLibrary);
  EXPECT_EQ(FirstFailure(present, wrong, missing).kind, Failure::kOtherVersion);
}

TEST(OnDemandLibrary, NoMemoryIsNotTakenForMissing) {
  LoadFailure failure{Failure::kNoMemory, "libpalvero-big.so.7", "out of memory"};
  EXPECT_THROW(WhatIsMissing(failure, "libpalvero-big7"), std::bad_alloc);
}

// A sanitizer's runtime reserves its shadow memory up front and maps more
// as it goes: no room left is no test of ours there.
#ifndef PALVERO_SANITIZED_BUILD
// A real out-of-memory load, in a child process whose address space ends
// just above what it already uses: FFmpeg's codec library (tens of MiB of
// mappings with what it pulls in) cannot be mapped there. The exit code says
// what the load came to.
[[noreturn]] void LoadCodecsWithNoRoomLeft() {
  long pages = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  const rlim_t limit = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (1 << 20);
  const rlimit tight{limit, limit};
  if (pages == 0 || setrlimit(RLIMIT_AS, &tight) != 0) _exit(3);
  OnDemandLibrary library(kSonameAvcodec);
  std::fprintf(stderr, "%s\n", library.detail().c_str());
  _exit(library.failure() == Failure::kNoMemory ? 0 : 1);
}

TEST(OnDemandLibraryDeathTest, LoaderOutOfAddressSpaceIsNoMemory) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(LoadCodecsWithNoRoomLeft(), testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
