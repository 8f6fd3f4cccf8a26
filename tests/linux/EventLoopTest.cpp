// The event loop's promises that the media device, the window and the error
// box rely on: a handler may remove watches (its own included) and destroy
// their owner, a quit request made before the loop runs ends it at once, a
// call made soon runs once (or not at all when withdrawn), and a nested run
// serves every watch and ends with its condition or with a quit request.
#include "platform/linux/process/EventLoop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace {

// A pipe with a byte in it: readable until someone reads.
struct ReadablePipe {
  int fds[2];
  ReadablePipe() {
    EXPECT_EQ(pipe(fds), 0);
    EXPECT_EQ(write(fds[1], "x", 1), 1);
  }
  ~ReadablePipe() {
    close(fds[0]);
    close(fds[1]);
  }
  int ReadEnd() const { return fds[0]; }
};

TEST(EventLoop, QuitBeforeRunEndsAtOnceWithoutCallingHandlers) {
  EventLoop loop;
  ReadablePipe ready;
  int calls = 0;
  loop.Watch(ready.ReadEnd(), [&] { ++calls; });
  loop.Quit();
  loop.Run();
  EXPECT_EQ(calls, 0);
}

TEST(EventLoop, HandlerThatUnwatchesAndDestroysItsOwner) {
  // The owner holds the state the handler captures, as the media device
  // does; destroying it inside the call must be safe.
  struct Owner {
    EventLoop& loop;
    EventLoop::WatchId id = 0;
    std::vector<int> payload = std::vector<int>(1000, 7);
    explicit Owner(EventLoop& l) : loop(l) {}
    ~Owner() { loop.Unwatch(id); }
  };
  EventLoop loop;
  ReadablePipe ready;
  auto owner = std::make_unique<Owner>(loop);
  int calls = 0;
  owner->id = loop.Watch(ready.ReadEnd(), [&, captured = owner->payload] {
    ++calls;
    owner.reset();
    // The closure is still alive here although its watch is gone.
    EXPECT_EQ(captured.size(), 1000u);
    loop.Quit();
  });
  loop.Run();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(owner, nullptr);
}

TEST(EventLoop, WatchRemovedByAnEarlierHandlerIsNotCalled) {
  EventLoop loop;
  ReadablePipe first, second;
  int second_calls = 0, first_calls = 0;
  EventLoop::WatchId second_id = 0;
  // Both are ready in the same round; whichever runs first removes the other.
  EventLoop::WatchId first_id = loop.Watch(first.ReadEnd(), [&] {
    ++first_calls;
    loop.Unwatch(second_id);
    loop.Unwatch(first_id);
  });
  second_id = loop.Watch(second.ReadEnd(), [&] {
    ++second_calls;
    loop.Unwatch(first_id);
    loop.Unwatch(second_id);
  });
  // A third watch ends the loop in the next round.
  ReadablePipe third;
  loop.Watch(third.ReadEnd(), [&] { loop.Quit(); });
  loop.Run();
  EXPECT_EQ(first_calls + second_calls, 1);
}

TEST(EventLoop, QuitFromAHandlerStopsTheRound) {
  EventLoop loop;
  ReadablePipe a, b;
  int calls = 0;
  loop.Watch(a.ReadEnd(), [&] { ++calls; loop.Quit(); });
  loop.Watch(b.ReadEnd(), [&] { ++calls; loop.Quit(); });
  loop.Run();
  EXPECT_EQ(calls, 1);
}

TEST(EventLoop, ClosedDescriptorIsDroppedInsteadOfSpinning) {
  EventLoop loop;
  // Opened first, so that it cannot take over the closed descriptor's number.
  ReadablePipe ready;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  close(fds[1]);
  int stale_calls = 0;
  loop.Watch(fds[0], [&] { ++stale_calls; });
  // After the stale watch is dropped, this one ends the loop.
  int rounds = 0;
  loop.Watch(ready.ReadEnd(), [&] {
    if (++rounds == 3) loop.Quit();
  });
  loop.Run();
  EXPECT_EQ(stale_calls, 0);
  EXPECT_EQ(rounds, 3);
}

TEST(EventLoop, CallSoonRunsOnceOnTheNextTurnUnlessWithdrawn) {
  EventLoop loop;
  int kept = 0, withdrawn = 0, rounds = 0;
  loop.CallSoon([&] { ++kept; });
  loop.Unwatch(loop.CallSoon([&] { ++withdrawn; }));
  ReadablePipe ready;
  loop.Watch(ready.ReadEnd(), [&] {
    if (++rounds == 3) loop.Quit();
  });
  loop.Run();
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(withdrawn, 0);
}

TEST(EventLoop, NestedRunServesEveryWatchAndEndsWithItsCondition) {
  EventLoop loop;
  ReadablePipe outer_ready, inner_ready;
  int inner_calls = 0, outer_calls = 0;
  bool nested_returned = false;
  EventLoop::WatchId inner = 0;
  // The outer watch opens a modal wait, as the error box does; the wait must
  // still serve the other watch, and the outer loop must not call that one
  // again on what the first poll said.
  EventLoop::WatchId outer = loop.Watch(outer_ready.ReadEnd(), [&] {
    ++outer_calls;
    loop.Unwatch(outer);
    loop.RunUntil([&] { return inner_calls == 1; });
    nested_returned = true;
    loop.Quit();
  });
  inner = loop.Watch(inner_ready.ReadEnd(), [&] {
    ++inner_calls;
    char byte;
    EXPECT_EQ(read(inner_ready.ReadEnd(), &byte, 1), 1);
    loop.Unwatch(inner);
  });
  loop.Run();
  EXPECT_TRUE(nested_returned);
  EXPECT_EQ(outer_calls, 1);
  EXPECT_EQ(inner_calls, 1);
}

TEST(EventLoop, QuitEndsANestedRunAndTheOuterOne) {
  EventLoop loop;
  ReadablePipe modal, close_request;
  bool nested_returned = false;
  EventLoop::WatchId modal_id = loop.Watch(modal.ReadEnd(), [&] {
    loop.Unwatch(modal_id);
    loop.RunUntil([] { return false; });
    nested_returned = true;
  });
  loop.Watch(close_request.ReadEnd(), [&] { loop.Quit(); });
  loop.Run();
  EXPECT_TRUE(nested_returned);
  EXPECT_TRUE(loop.QuitRequested());
}

}  // namespace
