#include "platform/linux/process/EventLoop.h"

#include <poll.h>

#include <cerrno>
#include <utility>
#include <vector>

namespace {
constexpr int kDueAtOnce = -1;
}

EventLoop::WatchId EventLoop::Watch(int fd, Handler onReadable) {
  const WatchId id = next_id_++;
  watches_[id] = {fd, std::make_shared<Handler>(std::move(onReadable))};
  return id;
}

EventLoop::WatchId EventLoop::CallSoon(Handler handler) {
  return Watch(kDueAtOnce, std::move(handler));
}

void EventLoop::Unwatch(WatchId id) { watches_.erase(id); }

void EventLoop::RunUntil(const std::function<bool()>& finished) {
  std::vector<pollfd> fds;
  std::vector<WatchId> ids;
  while (!quit_requested_ && !finished()) {
    fds.clear();
    ids.clear();
    bool call_due = false;
    for (const auto& [id, entry] : watches_) {
      // poll() skips negative descriptors and leaves their revents at 0.
      fds.push_back({entry.fd, POLLIN, 0});
      ids.push_back(id);
      call_due |= entry.fd == kDueAtOnce;
    }
    if (poll(fds.data(), fds.size(), call_due ? 0 : -1) < 0) {
      if (errno == EINTR) continue;
      return;  // nothing left that could wake us; never spin
    }
    const unsigned long this_round = ++rounds_;
    for (std::size_t i = 0; i < fds.size() && !quit_requested_ && !finished(); ++i) {
      const bool due = fds[i].fd == kDueAtOnce;
      if (fds[i].revents != 0 || due) Dispatch(ids[i], fds[i].revents);
      // A handler that ran a nested loop has served the others already; what
      // this poll said about them is stale (an eventfd already read).
      if (rounds_ != this_round) break;
    }
  }
}

void EventLoop::Dispatch(WatchId id, short revents) {
  // A handler that ran before this one may have removed this watch.
  auto found = watches_.find(id);
  if (found == watches_.end()) return;
  // Keep the handler alive while it runs, even if it unwatches itself.
  const std::shared_ptr<Handler> handler = found->second.handler;
  if (found->second.fd == kDueAtOnce) {
    watches_.erase(found);  // once only, also when the handler runs a nested loop
  } else if (revents & POLLNVAL) {
    // A descriptor closed behind our back would wake every poll: drop it.
    watches_.erase(found);
    return;
  }
  (*handler)();
}
