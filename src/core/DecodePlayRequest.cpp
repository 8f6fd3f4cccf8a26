/*
 * Rebuilds one text from the arguments, then cuts it into a path and two tick counts; without an
 * equals sign it is all path and the ticks keep their defaults.
 */
#include "core/DecodePlayRequest.h"

#include "core/IntegerConversion.h"

namespace {

constexpr std::size_t kArgumentsTaken = 10;

bool IsTrimmed(Char c) { return CharCode(c) <= 32; }

String Trim(const String& text) {
  std::size_t first = 0, last = text.size();
  while (first < last && IsTrimmed(text[first])) ++first;
  while (last > first && IsTrimmed(text[last - 1])) --last;
  return text.substr(first, last - first);
}

}  // namespace

PlayRequest DecodePlayRequest(const std::vector<String>& arguments) {
  // A path with blanks may arrive unquoted, split over several arguments;
  // joining them back with one space restores the usual case.
  String joined;
  for (std::size_t i = 0; i < kArgumentsTaken && i < arguments.size(); ++i) {
    // A skipped empty argument still uses up one of the ten places.
    if (arguments[i].empty()) continue;
    joined += arguments[i];
    joined += Char(' ');
  }
  const String text = Trim(joined);

  PlayRequest request;
  const std::size_t equals = text.find(Char('='));
  if (equals == String::npos) {
    request.FilePath = text;
    return request;
  }
  const String times = text.substr(equals + 1);
  const std::size_t hash = times.find(Char('#'));
  const String start = hash == String::npos ? String() : times.substr(0, hash);
  // With no hash, "a.mp3=500" gives end 500 and an empty start, which StrToInt64 still receives.
  const String end = hash == String::npos ? times : times.substr(hash + 1);
  request.StartTicks = StrToInt64(start);
  request.EndTicks = StrToInt64(end);
  // Not trimmed again: "a.mp3 =0#5" yields a path ending in a blank.
  request.FilePath = text.substr(0, equals);
  return request;
}
