// Test texts are written as narrow literals, and the core's rules run at
// both widths (wchar_t on Windows). Each byte becomes one code unit, as
// Latin-1 would have it, so bytes above 127 stay above 127 and never turn
// into control characters or blanks.
#pragma once

#include <string>
#include <string_view>

inline std::wstring Widen(std::string_view narrow) {
  std::wstring wide;
  for (unsigned char c : narrow) wide.push_back(static_cast<wchar_t>(c));
  return wide;
}
