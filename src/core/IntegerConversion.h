// Text to signed 64-bit integer, the way the command line's positions are
// written: leading spaces, one optional sign, decimal digits or a
// hexadecimal number after "$", "x", "X", "0x" or "0X", and nothing after the
// last digit. Hexadecimal numbers are 64-bit two's-complement patterns of at
// most 16 significant digits, so "$FFFFFFFFFFFFFFFF" is -1.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/Exceptions.h"
#include "core/Text.h"

namespace integer_conversion_detail {

template <class CharT>
int DigitValue(CharT c, bool hex) {
  const unsigned long code = CharCode(c);
  if (code >= '0' && code <= '9') return static_cast<int>(code - '0');
  if (!hex) return -1;
  if (code >= 'a' && code <= 'f') return static_cast<int>(code - 'a' + 10);
  if (code >= 'A' && code <= 'F') return static_cast<int>(code - 'A' + 10);
  return -1;
}

}  // namespace integer_conversion_detail

// Returns nothing when the text is not a valid integer.
template <class CharT>
std::optional<std::int64_t> TryStrToInt64(const std::basic_string<CharT>& s) {
  using integer_conversion_detail::DigitValue;
  std::size_t i = 0;
  const std::size_t n = s.size();
  auto at = [&](std::size_t k) -> unsigned long {
    return k < n ? CharCode(s[k]) : 0;
  };
  while (at(i) == ' ') ++i;
  bool negative = false;
  if (at(i) == '+' || at(i) == '-') negative = at(i++) == '-';
  bool hex = false;
  if (at(i) == '$' || at(i) == 'x' || at(i) == 'X') {
    hex = true;
    i += 1;
  } else if (at(i) == '0' && (at(i + 1) == 'x' || at(i + 1) == 'X')) {
    hex = true;
    i += 2;
  }
  if (i >= n) return std::nullopt;  // no digit at all

  std::uint64_t magnitude = 0;
  int significant = 0;
  const std::uint64_t limit =
      negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  for (; i < n; ++i) {
    const int digit = DigitValue(s[i], hex);
    if (digit < 0) return std::nullopt;
    if (hex) {
      if (significant == 0 && digit == 0) continue;  // leading zeros
      if (++significant > 16) return std::nullopt;
      magnitude = (magnitude << 4) | static_cast<std::uint64_t>(digit);
    } else {
      if (magnitude > (limit - static_cast<std::uint64_t>(digit)) / 10)
        return std::nullopt;
      magnitude = magnitude * 10 + static_cast<std::uint64_t>(digit);
    }
  }
  // Two's complement on 64 bits: for hexadecimal this is the pattern's
  // negation, for decimal the range was checked above.
  const std::uint64_t bits = negative ? std::uint64_t{0} - magnitude : magnitude;
  return static_cast<std::int64_t>(bits);
}

template <class CharT>
std::basic_string<CharT> NotAnIntegerMessage(const std::basic_string<CharT>& s);

template <>
inline std::string NotAnIntegerMessage(const std::string& s) {
  return "'" + s + "' ist kein g\xC3\xBCltiger Integerwert";
}

template <>
inline std::wstring NotAnIntegerMessage(const std::wstring& s) {
  return L"'" + s + L"' ist kein g\u00FCltiger Integerwert";
}

// Throws EConvertError naming the text when it is not a valid integer.
inline std::int64_t StrToInt64(const String& s) {
  if (auto value = TryStrToInt64(s)) return *value;
  throw EConvertError(NotAnIntegerMessage(s));
}
