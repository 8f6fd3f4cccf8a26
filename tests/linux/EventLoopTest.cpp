// The event loop's promises that the media device and the window rely on:
// a handler may remove watches (its own included) and destroy their owner,
// and a quit request made before the loop runs ends it at once.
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

}  // namespace
