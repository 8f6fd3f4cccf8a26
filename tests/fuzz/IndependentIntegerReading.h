// A second, deliberately different reading of the command line's number
// rules, for the fuzzer to hold the real one against: it cuts the text into
// blanks, sign, prefix and digits first and only then computes, in 128-bit
// arithmetic, so that an off-by-one in the real conversion's overflow test
// or prefix handling shows up as a disagreement.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

inline std::optional<std::int64_t> ReadIntegerIndependently(const std::string& text) {
  std::size_t at = text.find_first_not_of(' ');
  if (at == std::string::npos) return std::nullopt;
  std::string rest = text.substr(at);

  bool negative = false;
  if (rest[0] == '+' || rest[0] == '-') {
    negative = rest[0] == '-';
    rest.erase(0, 1);
  }
  bool hex = false;
  for (const char* prefix : {"0x", "0X", "$", "x", "X"}) {
    if (rest.rfind(prefix, 0) == 0) {
      hex = true;
      rest.erase(0, std::string(prefix).size());
      break;
    }
  }
  const char* allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
  if (rest.empty() || rest.find_first_not_of(allowed) != std::string::npos)
    return std::nullopt;

  const std::size_t first_significant = rest.find_first_not_of('0');
  const std::string digits =
      first_significant == std::string::npos ? "" : rest.substr(first_significant);
  if (hex) {
    if (digits.size() > 16) return std::nullopt;
    const std::uint64_t pattern = digits.empty() ? 0 : std::stoull(digits, nullptr, 16);
    return static_cast<std::int64_t>(negative ? ~pattern + 1 : pattern);
  }
  if (digits.size() > 19) return std::nullopt;
  __int128 value = digits.empty() ? 0 : static_cast<__int128>(std::stoull(digits));
  if (negative) value = -value;
  if (value < INT64_MIN || value > INT64_MAX) return std::nullopt;
  return static_cast<std::int64_t>(value);
}
