#include "platform/linux/x11/X11Window.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

std::unique_ptr<X11Window> X11Window::Create(const X11WindowParams& params,
                                             EventLoop& loop,
                                             std::function<void()> onCloseRequest) {
  auto connection = X11Connection::Open();
  if (!connection) return nullptr;
  std::unique_ptr<X11Window> window(
      new X11Window(std::move(connection), loop, std::move(onCloseRequest)));

  Display* display = window->connection_->Get();
  const int screen = DefaultScreen(display);
  window->window_ = XCreateSimpleWindow(
      display, RootWindow(display, screen), params.Left, params.Top,
      std::max(1, params.Width), std::max(1, params.Height), 0,
      BlackPixel(display, screen), WhitePixel(display, screen));

  // XSetClassHint and XStoreName take non-const texts.
  std::vector<char> class_name(params.ClassName.begin(), params.ClassName.end());
  class_name.push_back('\0');
  XClassHint class_hint = {class_name.data(), class_name.data()};
  XSetClassHint(display, window->window_, &class_hint);
  XStoreName(display, window->window_, params.Caption.c_str());
  window->connection_->SetUtf8Property(window->window_, "_NET_WM_NAME",
                                       params.Caption.c_str());
  const long pid = getpid();
  XChangeProperty(display, window->window_, window->connection_->Intern("_NET_WM_PID"),
                  XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);

  window->wm_delete_window_ = window->connection_->Intern("WM_DELETE_WINDOW");
  XSetWMProtocols(display, window->window_, &window->wm_delete_window_, 1);
  XFlush(display);
  if (window->connection_->Lost()) return nullptr;

  window->watch_ = loop.Watch(window->connection_->Fd(),
                              [w = window.get()] { w->OnReadable(); });
  // The atom round trips above can already have read a close request into
  // Xlib's queue (others see the window as soon as its first requests
  // arrive); poll() on the socket would never report it.
  if (XEventsQueued(display, QueuedAlready) > 0) window->OnReadable();
  return window;
}

X11Window::X11Window(std::unique_ptr<X11Connection> connection, EventLoop& loop,
                     std::function<void()> onCloseRequest)
    : connection_(std::move(connection)),
      loop_(loop),
      on_close_request_(std::move(onCloseRequest)) {}

X11Window::~X11Window() {
  StopWatching();
  if (window_ != 0 && !connection_->Lost()) {
    XDestroyWindow(connection_->Get(), window_);
    XFlush(connection_->Get());
  }
}

void X11Window::StopWatching() {
  if (watch_ != 0) loop_.Unwatch(watch_);
  watch_ = 0;
}

void X11Window::OnReadable() {
  Display* display = connection_->Get();
  bool close_requested = false;
  // XPending reads what the socket holds; a dead server makes it fail.
  while (!connection_->Lost() && XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == ClientMessage && event.xclient.window == window_ &&
        static_cast<Atom>(event.xclient.data.l[0]) == wm_delete_window_)
      close_requested = true;
  }
  // Without its X server the window is gone, but the play goes on: signals
  // still end it.
  if (connection_->Lost()) StopWatching();
  if (close_requested) on_close_request_();
}
