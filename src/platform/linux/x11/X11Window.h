// The hidden main window: exists so that other programs can find us by class
// and name and ask us to close (WM_DELETE_WINDOW); it is never mapped.
//
// Spoken through libxcb rather than Xlib: the window needs nothing of
// Xlib's, and XOpenDisplay alone (its locale, resource and extension set-up)
// left about 370 KiB more resident than xcb_connect and the same requests.
// The error box, which draws text, keeps Xlib on a connection of its own.
//
// Thread contract: made on any thread (X11WindowMaker makes it on one of its
// own), then used on the main thread only, like the event loop.
#pragma once

#include <xcb/xcb.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/linux/process/EventLoop.h"

struct X11WindowParams {
  std::string ClassName;
  std::string Caption;
  int Left = 0, Top = 0, Width = 1, Height = 1;
};

class X11Window {
 public:
  // Connects and makes the window. Null without a reachable display: the
  // program runs on without a window. Waits for the X server's answers with
  // no deadline (libxcb has none), so any thread may call it: the main
  // thread leaves it to X11WindowMaker.
  static std::unique_ptr<X11Window> Create(const X11WindowParams& params);
  // From here on on the main thread: watches the connection in `loop` and
  // calls `onCloseRequest` for each close request. Waits for nothing.
  void Serve(EventLoop& loop, std::function<void()> onCloseRequest);
  ~X11Window();
  X11Window(const X11Window&) = delete;
  X11Window& operator=(const X11Window&) = delete;

 private:
  struct Disconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
  };
  using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

  explicit X11Window(Connection connection);
  // True once the connection has broken; every later request is pointless.
  bool Lost() const { return xcb_connection_has_error(connection_.get()) != 0; }
  // Takes what the server sent (a close request among it).
  void OnReadable();
  void StopWatching();

  Connection connection_;
  EventLoop* loop_ = nullptr;
  std::function<void()> on_close_request_;
  xcb_window_t window_ = 0;
  xcb_atom_t wm_delete_window_ = 0;
  EventLoop::WatchId watch_ = 0;
};
