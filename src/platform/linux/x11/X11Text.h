// Text for our own X drawing with core fonts: UTF-8 in, XChar2b out, so one
// code path serves a Unicode (iso10646) font and a Latin-1 one alike.
#pragma once

#include <X11/Xlib.h>

#include <string>
#include <vector>

using X11TextLine = std::vector<XChar2b>;

class X11Font {
 public:
  // Loads the first core font that the server has; a server without any
  // leaves the font unloaded, and every text then measures and draws as
  // nothing.
  explicit X11Font(Display* display);
  ~X11Font();
  X11Font(const X11Font&) = delete;
  X11Font& operator=(const X11Font&) = delete;

  bool Loaded() const { return font_ != nullptr; }
  int Ascent() const;
  int LineHeight() const;
  void SelectInto(GC gc) const;

  // Characters the font lacks become '?'.
  X11TextLine Line(const std::string& utf8) const;
  int Width(const X11TextLine& line) const;
  // Breaks at line feeds and between words so that no line is wider than
  // `maxWidth` pixels (a single overlong word is broken anywhere).
  std::vector<X11TextLine> Wrap(const std::string& utf8, int maxWidth) const;
  void Draw(Drawable target, GC gc, int x, int baseline, const X11TextLine& line) const;

 private:
  Display* display_;
  XFontStruct* font_ = nullptr;
  unsigned max_code_ = 0x7F;
};

// Decodes UTF-8 to code points; a malformed byte stands for itself, so a
// Latin-1 path still reads sensibly.
std::u32string DecodeUtf8(const std::string& utf8);
