// The main thread's event loop: waits with poll() on the descriptors that the
// shell, the hidden window, the error box and the media device register,
// and calls their handlers one at a time on this thread. A modal wait (the
// error box) is a nested run of this same loop, so every event source, close
// requests above all, is served in one place whatever the program waits for.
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
  // Calls `handler` once, on the loop's next turn, and forgets it. Needs no
  // descriptor, so it works when nothing else does (descriptors used up).
  WatchId CallSoon(Handler handler);
  // Removes a watch or a call that has not run yet; unknown ids are ignored.
  void Unwatch(WatchId id);

  // Ends every run, nested ones included, before its next wait; when called
  // before Run(), Run() returns at once. The request stays.
  void Quit() { quit_requested_ = true; }
  bool QuitRequested() const { return quit_requested_; }

  void Run() { RunUntil([] { return false; }); }
  // A nested (modal) run: returns when `finished` says so (asked after each
  // handler) or when a quit request has been made.
  void RunUntil(const std::function<bool()>& finished);

 private:
  struct Entry {
    int fd;  // negative for a call that is due at once
    std::shared_ptr<Handler> handler;
  };
  void Dispatch(WatchId id, short revents);

  std::map<WatchId, Entry> watches_;
  WatchId next_id_ = 1;
  bool quit_requested_ = false;
  unsigned long rounds_ = 0;  // polls made, by this run and nested ones
};
