// Splits a raw process command line (as Windows hands it over) into the
// program's arguments. The first item names the executable and is dropped.
// Before each item, control characters and spaces (codes 1 to 32) and pairs
// of double quotes are skipped in any mix; an item then runs to the next
// such character outside double quotes. A double quote opens a stretch that
// runs to the next double quote (or the end) and keeps its blanks; the quote
// characters themselves are dropped. There is no escape character, so no
// argument contains a double quote and none is empty.
#pragma once

#include <string>
#include <vector>

#include "core/Text.h"

template <class CharT>
std::vector<std::basic_string<CharT>> SplitCommandLine(const CharT* line) {
  std::vector<std::basic_string<CharT>> items;
  if (!line) return items;
  auto is_blank = [](CharT c) {
    const unsigned long code = CharCode(c);
    return code >= 1 && code <= 32;
  };
  const CharT* p = line;
  for (;;) {
    for (;;) {
      while (is_blank(*p)) ++p;
      if (p[0] == CharT('"') && p[1] == CharT('"'))
        p += 2;
      else
        break;
    }
    if (*p == CharT(0)) break;
    std::basic_string<CharT> item;
    while (*p != CharT(0) && !is_blank(*p)) {
      if (*p == CharT('"')) {
        ++p;
        while (*p != CharT(0) && *p != CharT('"')) item.push_back(*p++);
        if (*p == CharT('"')) ++p;
      } else {
        item.push_back(*p++);
      }
    }
    // Only a lone quote at the very end gives nothing; it is no argument.
    if (!item.empty() || items.empty()) items.push_back(std::move(item));
  }
  if (!items.empty()) items.erase(items.begin());
  return items;
}
