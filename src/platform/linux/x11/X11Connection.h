// One connection to the X server named by DISPLAY. Losing the server must not
// end the process (Xlib's default is exit(1) from inside any call): the
// connection is then only marked lost, and its owner stops using it.
#pragma once

#include <X11/Xlib.h>

#include <memory>

class X11Connection {
 public:
  // Null when DISPLAY is unset or the server cannot be reached.
  static std::unique_ptr<X11Connection> Open();
  ~X11Connection();
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  Display* Get() const { return display_; }
  int Fd() const { return ConnectionNumber(display_); }
  // True once an I/O error has been seen; every later Xlib call on this
  // display is pointless.
  bool Lost() const { return lost_; }
  Atom Intern(const char* name) const { return XInternAtom(display_, name, False); }

  // Sets a UTF-8 text property (UTF8_STRING), as _NET_WM_NAME wants it.
  void SetUtf8Property(Window window, const char* property, const char* text) const;

 private:
  explicit X11Connection(Display* display);
  static void OnIoErrorExit(Display*, void* self);

  Display* display_;
  bool lost_ = false;
};
