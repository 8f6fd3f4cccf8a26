/*
 * Checks the conversion of decimal and hexadecimal text to 64-bit integers. TryStrToInt64 reports
 * bad text by an empty optional, while StrToInt64 raises EConvertError with a message that quotes
 * the text. The tables of accepted and rejected text run at both character widths.
 */
#include "core/IntegerConversion.h"

#include <gtest/gtest.h>

#include <limits>

#include "../support/WideText.h"

namespace {

struct Accepted {
  const char* text;
  std::int64_t value;
};

// Hex digits fill the 64 bits as a pattern and the sign is applied afterwards: $FFFFFFFFFFFFFFFF
// is -1, so a minus in front gives 1. Negating $8000000000000000 wraps back to the minimum.
// Decimal text gets no such wrapping and must fit the range.
const Accepted kAccepted[] = {
    {"0", 0},
    {"-0", 0},
    {"+5", 5},
    {"   42", 42},
    {"000000000000000000000000123", 123},
    {"20000000", 20000000},
    {"-5", -5},
    {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
    {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
    {"$2710", 10000},
    {"x1F", 31},
    {"X1f", 31},
    {"0x1f", 31},
    {"0X1F", 31},
    {"$00000000000000001", 1},
    {"$0000000000000000000000", 0},
    {"$FFFFFFFFFFFFFFFF", -1},
    {"-$FFFFFFFFFFFFFFFF", 1},
    {"$7FFFFFFFFFFFFFFF", std::numeric_limits<std::int64_t>::max()},
    {"$8000000000000000", std::numeric_limits<std::int64_t>::min()},
    {"-$8000000000000000", std::numeric_limits<std::int64_t>::min()},
    {"-x10", -16},
    {"+0x10", 16},
    {"  -$a", -10},
};

// Spaces are skipped before the sign but not after it, and nothing may follow the last digit.
const char* const kRejected[] = {
    "",
    " ",
    "+",
    "-",
    "- 5",
    "+-5",
    "--5",
    "\t5",
    "5 ",
    "5\t",
    "1e3",
    "1.0",
    "12a",
    "$",
    "x",
    "0x",
    "$g",
    "0x-5",
    "$10000000000000000",  // 17 significant digits
    "9223372036854775808",
    "-9223372036854775809",
    "99999999999999999999",
    "200#300",
    "1=2",
    "\xef\xbc\x95",  // fullwidth digit five
    "\xc2\xa0" "5",  // no-break space is not skipped
};

TEST(TryStrToInt64, AcceptsTheWrittenForms) {
  for (const Accepted& c : kAccepted) {
    auto value = TryStrToInt64(std::string(c.text));
    // ASSERT leaves the test here, so an empty optional is never dereferenced below.
    ASSERT_TRUE(value.has_value()) << c.text;
    EXPECT_EQ(*value, c.value) << c.text;
  }
}

TEST(TryStrToInt64, RejectsEverythingElse) {
  for (const char* text : kRejected)
    EXPECT_FALSE(TryStrToInt64(std::string(text)).has_value()) << '"' << text << '"';
}

TEST(TryStrToInt64, SameResultsAtWideWidth) {
  // An empty optional compares unequal to a value, so a refusal fails the row without a separate
  // has_value check.
  for (const Accepted& c : kAccepted) EXPECT_EQ(TryStrToInt64(Widen(c.text)), c.value) << c.text;
  for (const char* text : kRejected) EXPECT_FALSE(TryStrToInt64(Widen(text)).has_value()) << text;
  EXPECT_FALSE(TryStrToInt64(std::wstring(L"\uff15")).has_value());
}

TEST(StrToInt64, ErrorNamesTheTextExactlyAsGiven) {
  try {
    StrToInt64("  12x");
    FAIL() << "no error raised";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message, "'  12x' ist kein g\xC3\xBCltiger Integerwert");
  }
  try {
    StrToInt64("");
    FAIL() << "no error raised";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message, "'' ist kein g\xC3\xBCltiger Integerwert");
  }
}

TEST(NotAnIntegerMessage, WideTextSpellsTheUmlaut) {
  EXPECT_EQ(NotAnIntegerMessage(std::wstring(L"abc")),
            L"'abc' ist kein g\u00FCltiger Integerwert");
}

}  // namespace
