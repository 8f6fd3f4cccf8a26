// Makes the hidden window (X11Window) on a thread of its own and hands it to
// the main thread through the event loop. Connecting waits for the X
// server's answers with no deadline (libxcb has none), and a display that
// takes the connection and never answers (a stale forwarded display, a
// frozen X server) would otherwise keep the main thread, and with it the
// end of the play, waiting for ever.
//
// Waits: nothing waits for the thread. Until the window arrives, signals
// are the only close requests; a thread still waiting for its server when
// the process ends is ended with it, and a window it makes after its maker
// is gone is closed by the thread's last reference.
//
// Thread contract: the maker and `made` belong to the main thread; the
// thread touches only the state it shares with the maker, under its lock.
#pragma once

#include <functional>
#include <memory>

#include "platform/linux/process/EventLoop.h"
#include "platform/linux/x11/X11Window.h"

class X11WindowMaker {
 public:
  using Made = std::function<void(std::unique_ptr<X11Window> window)>;

  // Starts the thread. `made` is called once, from `loop`, with the window,
  // or with null when there is none (no display, one that refused, or no
  // thread to make it on).
  X11WindowMaker(const X11WindowParams& params, EventLoop& loop, Made made);
  // Stops waiting for the window; `made` is not called after this.
  ~X11WindowMaker();
  X11WindowMaker(const X11WindowMaker&) = delete;
  X11WindowMaker& operator=(const X11WindowMaker&) = delete;

 private:
  struct Shared;
  void TakeWindow();

  EventLoop& loop_;
  Made made_;
  std::shared_ptr<Shared> shared_;
  EventLoop::WatchId watch_ = 0;
};
