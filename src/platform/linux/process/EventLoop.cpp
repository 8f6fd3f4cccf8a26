#include "platform/linux/process/EventLoop.h"

#include <poll.h>

#include <cerrno>
#include <utility>
#include <vector>

EventLoop::WatchId EventLoop::Watch(int fd, Handler onReadable) {
  const WatchId id = next_id_++;
  watches_[id] = {fd, std::make_shared<Handler>(std::move(onReadable))};
  return id;
}

void EventLoop::Unwatch(WatchId id) { watches_.erase(id); }

void EventLoop::Run() {
  std::vector<pollfd> fds;
  std::vector<WatchId> ids;
  while (!quit_requested_) {
    fds.clear();
    ids.clear();
    for (const auto& [id, entry] : watches_) {
      fds.push_back({entry.fd, POLLIN, 0});
      ids.push_back(id);
    }
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;  // nothing left that could wake us; never spin
    }
    for (std::size_t i = 0; i < fds.size() && !quit_requested_; ++i) {
      if (fds[i].revents == 0) continue;
      // A handler that ran before this one may have removed this watch.
      auto found = watches_.find(ids[i]);
      if (found == watches_.end()) continue;
      // A descriptor closed behind our back would wake every poll: drop it.
      if (fds[i].revents & POLLNVAL) {
        watches_.erase(found);
        continue;
      }
      // Keep the handler alive while it runs, even if it unwatches itself.
      const std::shared_ptr<Handler> handler = found->second.handler;
      (*handler)();
    }
  }
}
