// A sanitized build skips what its runtime cannot bear (no descriptors left)
// and ends through the runtime's exit, so that its leak check runs: both
// rest on the source seeing the sanitizer the build asked for, whichever
// compiler builds it (GCC and clang tell it differently).
#include "platform/linux/process/SanitizedBuild.h"

#include <gtest/gtest.h>

namespace {

TEST(SanitizedBuild, TheSourceSeesTheSanitizerTheBuildAskedFor) {
#ifdef PALVERO_SANITIZED_BUILD
  constexpr bool seen = true;
#else
  constexpr bool seen = false;
#endif
  EXPECT_EQ(seen, PALVERO_BUILT_WITH_SANITIZERS != 0);
}

}  // namespace
