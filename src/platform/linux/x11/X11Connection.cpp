#include "platform/linux/x11/X11Connection.h"

#include <sys/socket.h>

#include <cstdlib>
#include <cstring>

namespace {

// Xlib calls this first on an I/O error; staying quiet here keeps a dying
// server from printing into the host's log, the exit handler does the rest.
int QuietIoError(Display*) { return 0; }

// Protocol errors (a BadWindow from a window that vanished) are harmless for
// us; the default handler would end the process.
int IgnoreProtocolError(Display*, XErrorEvent*) { return 0; }

}  // namespace

std::unique_ptr<X11Connection> X11Connection::Open() {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return nullptr;
  XSetIOErrorHandler(QuietIoError);
  XSetErrorHandler(IgnoreProtocolError);
  Display* display = XOpenDisplay(name);
  if (display == nullptr) return nullptr;
  return std::unique_ptr<X11Connection>(new X11Connection(display));
}

X11Connection::X11Connection(Display* display) : display_(display) {
  XSetIOErrorExitHandler(display_, OnIoErrorExit, this);
}

void X11Connection::OnIoErrorExit(Display*, void* self) {
  // Returning (instead of exiting, Xlib's default) leaves the display marked
  // dead; the calls that follow return at once.
  static_cast<X11Connection*>(self)->lost_ = true;
}

X11Connection::~X11Connection() {
  // XCloseDisplay waits for the server's answer, and a server that has
  // stopped answering would keep us from ever ending. We have nothing more
  // to tell it (it destroys our windows when we go), so the socket is shut
  // first: Xlib then marks the display dead, and XCloseDisplay only frees it
  // and closes the socket. The same holds after the server has gone.
  shutdown(ConnectionNumber(display_), SHUT_RDWR);
  XCloseDisplay(display_);
}

void X11Connection::SetUtf8Property(Window window, const char* property,
                                    const char* text) const {
  XChangeProperty(display_, window, Intern(property), Intern("UTF8_STRING"), 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(text),
                  static_cast<int>(std::strlen(text)));
}
