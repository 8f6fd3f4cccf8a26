// The hidden main window: exists so that other programs can find us by class
// and name and ask us to close (WM_DELETE_WINDOW); it is never mapped.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/linux/process/EventLoop.h"
#include "platform/linux/x11/X11Connection.h"

struct X11WindowParams {
  std::string ClassName;
  std::string Caption;
  int Left = 0, Top = 0, Width = 1, Height = 1;
};

class X11Window {
 public:
  // Null without a reachable display: the program runs on without a window.
  static std::unique_ptr<X11Window> Create(const X11WindowParams& params,
                                           EventLoop& loop,
                                           std::function<void()> onCloseRequest);
  ~X11Window();
  X11Window(const X11Window&) = delete;
  X11Window& operator=(const X11Window&) = delete;


 private:
  X11Window(std::unique_ptr<X11Connection> connection, EventLoop& loop,
            std::function<void()> onCloseRequest);
  // Takes what the server sent (a close request among it).
  void OnReadable();
  void StopWatching();

  std::unique_ptr<X11Connection> connection_;
  EventLoop& loop_;
  std::function<void()> on_close_request_;
  Window window_ = 0;
  Atom wm_delete_window_ = 0;
  EventLoop::WatchId watch_ = 0;
};
