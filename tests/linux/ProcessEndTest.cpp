// The deadline after a decided end, each case in a child process of its own
// (it sets a process-wide timer and ends the process): it ends the process
// with the code it was given, after the last words it was given (only the
// latest call's), and can be withdrawn.
#include "platform/linux/process/ProcessEnd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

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

// What a deadline leaves on standard error (here a pipe) as it ends the
// process.
struct WordsCase {
  const char* name;
  void (*arm)();
  const char* written;
};

const WordsCase kWordsCases[] = {
    {"words given", [] { EndProcessIfStillRunningAfter(50, 1, "Caption: text.\n"); }, "Caption: text.\n"},
    {"none given", [] { EndProcessIfStillRunningAfter(50, 1); }, ""},
    {"replaced by a call without words",
     [] {
       EndProcessIfStillRunningAfter(5000, 1, "Caption: text.\n");
       EndProcessIfStillRunningAfter(50, 1);
     },
     ""},
};

TEST(ProcessEnd, DeadlineWritesTheLastWordsOfTheLatestCall) {
  for (const WordsCase& c : kWordsCases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    const int status = InChild([&c, fds] {
      dup2(fds[1], STDERR_FILENO);
      c.arm();
      for (;;) pause();
      return 99;
    });
    close(fds[1]);
    std::string written;
    char buffer[256];
    for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;) written.append(buffer, got);
    close(fds[0]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(written, c.written);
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
