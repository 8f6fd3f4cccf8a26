// The program's text type. Windows hands us UTF-16 (wchar_t); Linux hands us
// the bytes of argv as they are (normally UTF-8). Every rule of the player
// compares characters with ASCII only, so the same code works on both widths;
// the templates below are instantiated for the platform's Char, and tests
// run them for both widths.
#pragma once

#include <string>
#include <type_traits>

#if defined(_WIN32)
using Char = wchar_t;
#define PTEXT(s) L##s
#else
using Char = char;
#define PTEXT(s) s
#endif

using String = std::basic_string<Char>;

// Character codes compared as unsigned, so that UTF-8 bytes above 127 are
// never mistaken for control characters.
template <class CharT>
constexpr unsigned long CharCode(CharT c) {
  return static_cast<unsigned long>(static_cast<std::make_unsigned_t<CharT>>(c));
}
