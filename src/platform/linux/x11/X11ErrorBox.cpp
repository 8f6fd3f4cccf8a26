#include "platform/linux/x11/X11ErrorBox.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <vector>

#include "platform/linux/x11/X11Connection.h"
#include "platform/linux/x11/X11Text.h"

namespace {

constexpr int kMargin = 16;
constexpr int kIconSize = 32;
constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 26;
constexpr int kMaxTextWidth = 420;
// Used when no font could be loaded: the box still shows, without text.
constexpr int kTextlessWidth = 240;

struct Layout {
  std::vector<X11TextLine> lines;
  int width = 0, height = 0;
  int text_left = 0, text_top = 0, line_height = 0;
  int button_left = 0, button_top = 0;

  bool InButton(int x, int y) const {
    return x >= button_left && x < button_left + kButtonWidth && y >= button_top &&
           y < button_top + kButtonHeight;
  }
};

Layout LayOut(const X11Font& font, const std::string& text) {
  Layout layout;
  layout.lines = font.Wrap(text, kMaxTextWidth);
  layout.line_height = font.LineHeight();
  int text_width = 0;
  for (const auto& line : layout.lines) text_width = std::max(text_width, font.Width(line));
  if (!font.Loaded()) text_width = kTextlessWidth;
  const int text_height = static_cast<int>(layout.lines.size()) * layout.line_height;
  layout.text_left = kMargin + kIconSize + kMargin;
  layout.text_top = kMargin + std::max(0, (kIconSize - text_height) / 2);
  layout.width = std::max(layout.text_left + text_width + kMargin, kButtonWidth + 2 * kMargin);
  const int content_bottom = std::max(kMargin + kIconSize, layout.text_top + text_height);
  layout.button_top = content_bottom + kMargin;
  layout.button_left = (layout.width - kButtonWidth) / 2;
  layout.height = layout.button_top + kButtonHeight + kMargin;
  return layout;
}

unsigned long NamedColour(Display* display, const char* name, unsigned long fallback) {
  XColor exact, screen;
  if (XAllocNamedColor(display, DefaultColormap(display, DefaultScreen(display)), name,
                       &screen, &exact))
    return screen.pixel;
  return fallback;
}

class ErrorBoxWindow {
 public:
  ErrorBoxWindow(X11Connection& x, const std::string& caption, const std::string& text)
      : x_(x), display_(x.Get()), font_(display_), layout_(LayOut(font_, text)) {
    const int screen = DefaultScreen(display_);
    const unsigned long black = BlackPixel(display_, screen);
    const unsigned long white = WhitePixel(display_, screen);
    face_ = NamedColour(display_, "#f0f0f0", white);
    text_colour_ = black;
    mark_ = NamedColour(display_, "#c42b1c", black);
    mark_cross_ = white;
    border_ = NamedColour(display_, "#adadad", black);

    const int left = (DisplayWidth(display_, screen) - layout_.width) / 2;
    const int top = (DisplayHeight(display_, screen) - layout_.height) / 2;
    window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), left, top,
                                  layout_.width, layout_.height, 1, black, face_);
    XSelectInput(display_, window_,
                 ExposureMask | KeyPressMask | KeyReleaseMask | ButtonPressMask |
                     ButtonReleaseMask | StructureNotifyMask);
    // A held key then repeats as presses alone, without a release between
    // them, so that "held since before the box" stays true while it repeats.
    XkbSetDetectableAutoRepeat(display_, True, nullptr);
    gc_ = XCreateGC(display_, window_, 0, nullptr);
    font_.SelectInto(gc_);

    XStoreName(display_, window_, caption.c_str());
    x_.SetUtf8Property(window_, "_NET_WM_NAME", caption.c_str());
    x_.SetUtf8Property(window_, "_PALVERO_MESSAGE", text.c_str());
    char class_name[] = "PalveroErrorBox";
    XClassHint class_hint = {class_name, class_name};
    XSetClassHint(display_, window_, &class_hint);
    // A fixed size and a place of our own: the box looks the same with or
    // without a window manager.
    XSizeHints size = {};
    size.flags = USPosition | PPosition | PMinSize | PMaxSize;
    size.x = left;
    size.y = top;
    size.min_width = size.max_width = layout_.width;
    size.min_height = size.max_height = layout_.height;
    XSetWMNormalHints(display_, window_, &size);
    Atom dialog = x_.Intern("_NET_WM_WINDOW_TYPE_DIALOG");
    XChangeProperty(display_, window_, x_.Intern("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&dialog), 1);
    wm_delete_window_ = x_.Intern("WM_DELETE_WINDOW");
    XSetWMProtocols(display_, window_, &wm_delete_window_, 1);
    XMapRaised(display_, window_);
    XFlush(display_);
  }

  // Only queued, not flushed: the server might have stopped reading. The
  // connection is shut next, and the server takes the box away with it.
  ~ErrorBoxWindow() {
    if (x_.Lost()) return;
    XFreeGC(display_, gc_);
    XDestroyWindow(display_, window_);
  }

  // On the screen, with the keyboard's state read: only the user's answer
  // is awaited from here on.
  bool Shown() const { return shown_; }

  // Handles what the server has sent; true once the box is dismissed.
  bool HandlePendingEvents() {
    while (!x_.Lost() && XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.xany.window != window_) continue;
      switch (event.type) {
        case MapNotify:
          // Without a window manager nobody gives us the keyboard.
          XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
          // A key that is already down (typed into another program, or a
          // key that a test tool left pressed) would reach us as repeats
          // and dismiss the box before anybody saw it.
          XQueryKeymap(display_, held_before_);
          shown_ = true;
          break;
        case Expose:
          if (event.xexpose.count == 0) Draw();
          break;
        case KeyRelease:
          LetGo(event.xkey.keycode);
          break;
        case KeyPress: {
          if (HeldBefore(event.xkey.keycode)) break;
          const KeySym key = XLookupKeysym(&event.xkey, 0);
          if (key == XK_Return || key == XK_KP_Enter || key == XK_Escape) return true;
          break;
        }
        case ButtonPress:
          button_pressed_ = layout_.InButton(event.xbutton.x, event.xbutton.y);
          break;
        case ButtonRelease:
          if (button_pressed_ && layout_.InButton(event.xbutton.x, event.xbutton.y))
            return true;
          button_pressed_ = false;
          break;
        case ClientMessage:
          if (static_cast<Atom>(event.xclient.data.l[0]) == wm_delete_window_) return true;
          break;
      }
    }
    return false;
  }

 private:
  void Draw() {
    XSetForeground(display_, gc_, mark_);
    XFillArc(display_, window_, gc_, kMargin, kMargin, kIconSize, kIconSize, 0, 360 * 64);
    XSetForeground(display_, gc_, mark_cross_);
    XSetLineAttributes(display_, gc_, 3, LineSolid, CapRound, JoinRound);
    const int a = kMargin + 10, b = kMargin + kIconSize - 10;
    XDrawLine(display_, window_, gc_, a, a, b, b);
    XDrawLine(display_, window_, gc_, a, b, b, a);
    XSetLineAttributes(display_, gc_, 1, LineSolid, CapButt, JoinMiter);

    XSetForeground(display_, gc_, text_colour_);
    int baseline = layout_.text_top + font_.Ascent();
    for (const auto& line : layout_.lines) {
      font_.Draw(window_, gc_, layout_.text_left, baseline, line);
      baseline += layout_.line_height;
    }

    XSetForeground(display_, gc_, border_);
    XDrawRectangle(display_, window_, gc_, layout_.button_left, layout_.button_top,
                   kButtonWidth - 1, kButtonHeight - 1);
    XSetForeground(display_, gc_, text_colour_);
    const X11TextLine ok = font_.Line("OK");
    font_.Draw(window_, gc_, layout_.button_left + (kButtonWidth - font_.Width(ok)) / 2,
               layout_.button_top + (kButtonHeight + font_.Ascent()) / 2 - 1, ok);
  }

  X11Connection& x_;
  Display* display_;
  X11Font font_;
  Layout layout_;
  Window window_ = 0;
  GC gc_ = nullptr;
  Atom wm_delete_window_ = 0;
  unsigned long face_ = 0, text_colour_ = 0, mark_ = 0, mark_cross_ = 0, border_ = 0;
  bool button_pressed_ = false;
  bool shown_ = false;
  char held_before_[32] = {};  // XQueryKeymap's bit per key code

  bool HeldBefore(unsigned keycode) const {
    return keycode < 256 && (held_before_[keycode / 8] >> (keycode % 8) & 1) != 0;
  }
  void LetGo(unsigned keycode) {
    if (keycode < 256) held_before_[keycode / 8] &= static_cast<char>(~(1 << (keycode % 8)));
  }
};

}  // namespace

bool ShowX11ErrorBox(const std::string& caption, const std::string& text, EventLoop& loop,
                     const std::function<void()>& onShown) {
  auto x = X11Connection::Open();
  if (!x) return false;
  ErrorBoxWindow box(*x, caption, text);
  bool dismissed = false;
  bool announced = false;
  const auto serve = [&] {
    dismissed = box.HandlePendingEvents();
    if (!x->Lost()) XFlush(x->Get());
    if (box.Shown() && !announced) {
      announced = true;
      onShown();
    }
  };
  const EventLoop::WatchId watch = loop.Watch(x->Fd(), serve);
  // Setting the box up made round trips that can have read its first events
  // into Xlib's queue already; poll() on the socket would not report them.
  serve();
  loop.RunUntil([&] { return dismissed || x->Lost(); });
  loop.Unwatch(watch);
  return announced;
}
