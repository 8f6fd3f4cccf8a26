/*
 * Draws UTF-8 text with one X core font, as strings of two-byte characters. Line decodes the text
 * and replaces what the font cannot index, Wrap splits the result by the pixel widths from Width,
 * and Draw puts one line at a baseline. Draw uses whatever font the GC holds, so SelectInto must
 * have run on that GC first for the text to match the measured widths.
 */
#include "platform/linux/x11/X11Text.h"

namespace {

// Unicode-capable first; "fixed" is the one font every X server has (Xvfb
// has it built in even without any font package).
const char* const kFontNames[] = {
    "-misc-fixed-medium-r-normal--13-*-*-*-*-*-iso10646-1",
    "-*-*-medium-r-normal--13-*-*-*-*-*-iso10646-1",
    "-*-*-medium-r-normal--13-*-*-*-*-*-iso8859-1",
    "fixed",
};

XChar2b ToChar2b(unsigned code) {
  return {static_cast<unsigned char>(code >> 8), static_cast<unsigned char>(code & 0xFF)};
}

}  // namespace

// The lead byte gives the length and the mask for its own bits, and each continuation byte adds
// six more: for C3 A9, 0xC3 & 0x1F is 3, and (3 << 6) | 0x29 is 0xE9.
std::u32string DecodeUtf8(const std::string& utf8) {
  std::u32string result;
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned char lead = static_cast<unsigned char>(utf8[i]);
    const int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3
                                       : (lead >> 3) == 0x1E ? 4 : 0;
    bool valid = length > 0 && i + length <= utf8.size();
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; valid && k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(utf8[i + k]);
      valid = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    // Only the lead is consumed, so a valid character right after it is still decoded.
    if (!valid) {
      result.push_back(lead);
      ++i;
      continue;
    }
    result.push_back(code);
    i += length;
  }
  return result;
}

X11Font::X11Font(Display* display) : display_(display) {
  for (const char* name : kFontNames) {
    font_ = XLoadQueryFont(display_, name);
    if (font_ != nullptr) break;
  }
  if (font_ == nullptr) return;
  // A matrix font (more than one row) indexes by the full 16 bits.
  max_code_ = font_->max_byte1 > 0 ? 0xFFFF : font_->max_char_or_byte2;
}

X11Font::~X11Font() {
  if (font_ != nullptr) XFreeFont(display_, font_);
}

int X11Font::Ascent() const { return font_ ? font_->ascent : 0; }

int X11Font::LineHeight() const { return font_ ? font_->ascent + font_->descent + 2 : 0; }

void X11Font::SelectInto(GC gc) const {
  if (font_ != nullptr) XSetFont(display_, gc, font_->fid);
}

X11TextLine X11Font::Line(const std::string& utf8) const {
  X11TextLine line;
  for (char32_t code : DecodeUtf8(utf8))
    line.push_back(ToChar2b(code <= max_code_ ? static_cast<unsigned>(code) : '?'));
  return line;
}

int X11Font::Width(const X11TextLine& line) const {
  if (font_ == nullptr || line.empty()) return 0;
  return XTextWidth16(font_, line.data(), static_cast<int>(line.size()));
}

std::vector<X11TextLine> X11Font::Wrap(const std::string& utf8, int maxWidth) const {
  std::vector<X11TextLine> lines;
  X11TextLine current, word;
  const XChar2b space = ToChar2b(' ');
  auto fits = [&](const X11TextLine& line) { return Width(line) <= maxWidth; };
  // Joins the word to the current line or starts a new one. At 6 pixels a glyph and maxWidth 30,
  // "ab cdefghi" gives "ab", then "cdefg" and "hi".
  auto flush_word = [&] {
    X11TextLine joined = current;
    if (!joined.empty() && !word.empty()) joined.push_back(space);
    joined.insert(joined.end(), word.begin(), word.end());
    if (fits(joined) || current.empty()) {
      current = joined;
    } else {
      lines.push_back(current);
      current = word;
    }
    // An overlong word: cut it where the width runs out.
    while (!fits(current) && current.size() > 1) {
      // At least one character is cut off each time, so the loop ends even when a single glyph is
      // wider than maxWidth.
      std::size_t cut = current.size() - 1;
      while (cut > 1 && !fits(X11TextLine(current.begin(), current.begin() + cut))) --cut;
      lines.emplace_back(current.begin(), current.begin() + cut);
      current.erase(current.begin(), current.begin() + cut);
    }
    word.clear();
  };
  for (const XChar2b& c : Line(utf8)) {
    if (c.byte1 == 0 && c.byte2 == '\n') {
      flush_word();
      // Pushed even when empty, so a blank line in the text is kept.
      lines.push_back(current);
      current.clear();
    } else if (c.byte1 == 0 && c.byte2 == ' ') {
      flush_word();
    } else {
      word.push_back(c);
    }
  }
  flush_word();
  lines.push_back(current);
  return lines;
}

void X11Font::Draw(Drawable target, GC gc, int x, int baseline,
                   const X11TextLine& line) const {
  if (font_ == nullptr || line.empty()) return;
  XDrawString16(display_, target, gc, x, baseline, line.data(), static_cast<int>(line.size()));
}
