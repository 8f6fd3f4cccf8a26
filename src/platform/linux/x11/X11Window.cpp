#include "platform/linux/x11/X11Window.h"

#include <unistd.h>
#include <xcb/xproto.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

enum AtomIndex { kUtf8String, kNetWmName, kNetWmPid, kWmProtocols, kWmDeleteWindow, kAtomCount };
constexpr std::array<const char*, kAtomCount> kAtomNames = {
    "UTF8_STRING", "_NET_WM_NAME", "_NET_WM_PID", "WM_PROTOCOLS", "WM_DELETE_WINDOW"};

// All requests go out before the first reply is awaited: one round trip to
// the server instead of one per atom.
std::array<xcb_atom_t, kAtomCount> InternAtoms(xcb_connection_t* connection) {
  std::array<xcb_intern_atom_cookie_t, kAtomCount> cookies;
  for (std::size_t i = 0; i < kAtomCount; ++i)
    cookies[i] = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(kAtomNames[i])),
                                 kAtomNames[i]);
  std::array<xcb_atom_t, kAtomCount> atoms{};
  for (std::size_t i = 0; i < kAtomCount; ++i) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookies[i], nullptr);
    atoms[i] = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
  }
  return atoms;
}

xcb_screen_t* ScreenNumber(xcb_connection_t* connection, int number) {
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (; screens.rem > 0; --number, xcb_screen_next(&screens))
    if (number == 0) return screens.data;
  return nullptr;
}

void SetText(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
             xcb_atom_t type, const std::string& text) {
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, property, type, 8,
                      static_cast<std::uint32_t>(text.size()), text.data());
}

}  // namespace

std::unique_ptr<X11Window> X11Window::Create(const X11WindowParams& params) {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return nullptr;
  int screen_number = 0;
  Connection connection(xcb_connect(name, &screen_number));
  if (xcb_connection_has_error(connection.get()) != 0) return nullptr;
  xcb_screen_t* screen = ScreenNumber(connection.get(), screen_number);
  if (screen == nullptr) return nullptr;

  std::unique_ptr<X11Window> window(new X11Window(std::move(connection)));
  xcb_connection_t* c = window->connection_.get();
  window->window_ = xcb_generate_id(c);
  const std::uint32_t values[] = {screen->white_pixel, screen->black_pixel};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window->window_, screen->root,
                    static_cast<std::int16_t>(params.Left), static_cast<std::int16_t>(params.Top),
                    static_cast<std::uint16_t>(std::max(1, params.Width)),
                    static_cast<std::uint16_t>(std::max(1, params.Height)), 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                    XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL, values);

  const auto atoms = InternAtoms(c);
  // WM_CLASS: instance and class name, each ending in a NUL.
  std::string class_hint = params.ClassName + '\0' + params.ClassName + '\0';
  SetText(c, window->window_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, class_hint);
  SetText(c, window->window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, params.Caption);
  SetText(c, window->window_, atoms[kNetWmName], atoms[kUtf8String], params.Caption);
  const std::uint32_t pid = static_cast<std::uint32_t>(getpid());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window->window_, atoms[kNetWmPid],
                      XCB_ATOM_CARDINAL, 32, 1, &pid);
  window->wm_delete_window_ = atoms[kWmDeleteWindow];
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window->window_, atoms[kWmProtocols],
                      XCB_ATOM_ATOM, 32, 1, &window->wm_delete_window_);
  xcb_flush(c);
  if (window->Lost()) return nullptr;
  return window;
}

void X11Window::Serve(EventLoop& loop, std::function<void()> onCloseRequest) {
  loop_ = &loop;
  on_close_request_ = std::move(onCloseRequest);
  watch_ = loop.Watch(xcb_get_file_descriptor(connection_.get()), [this] { OnReadable(); });
  // The atom round trip can already have read a close request into xcb's
  // queue (others see the window as soon as its first requests arrive);
  // poll() on the socket would never report it.
  OnReadable();
}

X11Window::X11Window(Connection connection) : connection_(std::move(connection)) {}

X11Window::~X11Window() {
  StopWatching();
  // Nothing more is sent: the server destroys the window when the
  // connection closes, and a flush would wait, with no deadline armed on a
  // normal end, for a server that has stopped reading. xcb_disconnect only
  // closes the socket, so such a server cannot keep us from ending either.
}

void X11Window::StopWatching() {
  if (watch_ != 0) loop_->Unwatch(watch_);
  watch_ = 0;
}

void X11Window::OnReadable() {
  bool close_requested = false;
  // Reads what the socket holds without waiting; a dead server makes the
  // connection report an error instead.
  while (xcb_generic_event_t* event = xcb_poll_for_event(connection_.get())) {
    if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
      const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
      if (message->window == window_ &&
          message->data.data32[0] == wm_delete_window_)
        close_requested = true;
    }
    std::free(event);
  }
  // Without its X server the window is gone, but the play goes on: signals
  // still end it.
  if (Lost()) StopWatching();
  if (close_requested) on_close_request_();
}
