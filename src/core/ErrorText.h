// Texts of the error report.
#pragma once

#include <string>

#include "core/Text.h"

// The report ends a sentence with a full stop unless the message is empty or
// already ends in a character at or below '.' (such as '.' or '!').
template <class CharT>
std::basic_string<CharT> WithFullStop(std::basic_string<CharT> message) {
  if (!message.empty() && CharCode(message.back()) > CharCode('.'))
    message.push_back(CharT('.'));
  return message;
}

// The media error text when the platform has none of its own.
inline const Char* const UnknownMediaErrorText = PTEXT("Unbekannter Fehler-Code");

// The report when memory ran out: whichever part ran out (a library that
// could not be mapped, a decoder's buffers, the sound server's memory pool),
// what the user can act on is the same.
inline const Char* const NotEnoughMemoryText = PTEXT("Not enough memory.");

// Widens an ASCII text (a C++ runtime's what()) to our String.
inline String StringFromAscii(const char* text) {
  String result;
  for (; *text; ++text) result.push_back(static_cast<Char>(*text));
  return result;
}
