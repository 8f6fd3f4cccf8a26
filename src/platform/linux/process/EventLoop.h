// The main thread's event loop: waits with poll() on the descriptors that the
// shell, the hidden window and the media device register, and calls their
// handlers one at a time on this thread.
#pragma once

#include <functional>
#include <map>
#include <memory>

class EventLoop {
 public:
  using Handler = std::function<void()>;
  using WatchId = int;

  // Calls `onReadable` whenever `fd` can be read (or has hung up) while the
  // loop runs. The handler may remove any watch, its own included, and may
  // destroy the object that registered it.
  WatchId Watch(int fd, Handler onReadable);
  void Unwatch(WatchId id);

  // Ends Run() before its next wait; when called before Run(), Run() returns
  // at once.
  void Quit() { quit_requested_ = true; }
  bool QuitRequested() const { return quit_requested_; }

  void Run();

 private:
  struct Entry {
    int fd;
    std::shared_ptr<Handler> handler;
  };
  std::map<WatchId, Entry> watches_;
  WatchId next_id_ = 1;
  bool quit_requested_ = false;
};
