/*
 * Checks WithFullStop, which appends a full stop when the code of the last character is above that
 * of the stop itself and otherwise gives the text back as it is, an empty one included.
 */
#include "core/ErrorText.h"

#include <gtest/gtest.h>

namespace {

struct FullStopCase {
  std::string message;
  std::string shown;
};

const FullStopCase kCases[] = {
    {"", ""},
    {"Unbekannter Fehler-Code", "Unbekannter Fehler-Code."},
    {"'abc' ist kein g\xC3\xBCltiger Integerwert", "'abc' ist kein g\xC3\xBCltiger Integerwert."},
    {"Ends with a stop.", "Ends with a stop."},
    {"Ends with a bang!", "Ends with a bang!"},     // '!' is below '.'
    {"Ends with a hyphen-", "Ends with a hyphen-"},  // '-' is below '.'
    {"Ends with a slash/", "Ends with a slash/."},   // '/' is above '.'
    {"Ends with a quote'", "Ends with a quote'"},
    {"Ends with a digit 7", "Ends with a digit 7."},
    {"ends in umlaut \xC3\xBC", "ends in umlaut \xC3\xBC."},  // UTF-8 bytes are above '.'
    {"trailing space ", "trailing space "},
};

// The umlaut row ends in byte 0xBC, which is negative where char is signed, so the comparison has
// to take bytes as unsigned for this row to hold.
TEST(WithFullStop, AddsAStopOnlyAfterCharactersAboveTheStop) {
  for (const FullStopCase& c : kCases) EXPECT_EQ(WithFullStop(c.message), c.shown) << c.message;
}

TEST(WithFullStop, WideTextFollowsTheSameRule) {
  EXPECT_EQ(WithFullStop(std::wstring(L"Fehler \u00fc")), L"Fehler \u00fc.");
  EXPECT_EQ(WithFullStop(std::wstring(L"Fehler.")), L"Fehler.");
}

}  // namespace
