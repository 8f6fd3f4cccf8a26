// The deadline after a decided end, each case in a child process of its own
// (it sets a process-wide timer and ends the process): it ends the process
// with the code it was given, and can be withdrawn.
#include "platform/linux/process/ProcessEnd.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../support/InChild.h"

namespace {

TEST(ProcessEnd, DeadlineEndsTheProcessWithTheCodeItWasGiven) {
  for (int code : {0, 1}) {
    const int status = InChild([code] {
      EndProcessIfStillRunningAfter(50, code);
      for (;;) pause();  // a teardown that hangs
      return 99;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), code);
  }
}

TEST(ProcessEnd, WithdrawnDeadlineLeavesTheProcessAlone) {
  const int status = InChild([] {
    EndProcessIfStillRunningAfter(50, 1);
    CancelProcessEnd();
    usleep(200 * 1000);
    return 7;
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

}  // namespace
