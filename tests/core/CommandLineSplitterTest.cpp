// The raw command-line splitter, run at both character widths: the Windows
// build feeds it UTF-16 from GetCommandLineW.
#include "core/CommandLineSplitter.h"

#include <gtest/gtest.h>

#include "../support/TableCase.h"
#include "../support/WideText.h"

namespace {

// The expected arguments leave out the program, so a line holding nothing but the program expects
// an empty list.
struct SplitCase {
  const char* name;
  const char* line;
  std::vector<std::string> expected;
};

// A quote switches the keeping of blanks on or off and is itself dropped, and empty pairs in front
// of an item, the program included, are skipped. In the backslash row the second item is written
// "x\"y and gives x\y: the second quote closes the stretch despite the backslash, and y joins the
// same item. The literals with \x01 and \x1f are cut in pieces because the hex escape would
// otherwise take the b or c after it as a further digit.
const SplitCase kCases[] = {
    {"empty line", "", {}},
    {"program only", "player.exe", {}},
    {"quoted program with spaces", "\"C:\\Program Files\\p.exe\" a.mp3", {"a.mp3"}},
    {"blanks between items collapse", "p.exe   a\t\tb \r\n c", {"a", "b", "c"}},
    {"control characters separate", "p.exe a\x01" "b\x1f" "c", {"a", "b", "c"}},
    {"quoted stretch keeps blanks", "p.exe \"My  Song.mp3\"", {"My  Song.mp3"}},
    {"stretch inside an item", "p.exe a\"b c\"d", {"ab cd"}},
    {"stretch left open runs to the end", "p.exe \"a b", {"a b"}},
    {"lone pair of quotes is no argument", "p.exe \"\" x", {"x"}},
    {"pair of quotes before text is skipped", "p.exe \"\"abc", {"abc"}},
    {"pairs and blanks mixed", "p.exe \"\" \"\"\"\"  \"\" y", {"y"}},
    {"empty quotes inside an item vanish", "p.exe a\"\"b", {"ab"}},
    {"backslash is ordinary", "p.exe C:\\dir\\ \"x\\\"y", {"C:\\dir\\", "x\\y"}},
    {"quote pair before program", "\"\" p.exe a", {"a"}},
    {"first item is the program whatever it holds", "a.mp3=1#2", {}},
    {"trailing blanks add nothing", "p.exe a   ", {"a"}},
    {"trailing lone pair adds nothing", "p.exe a \"\"", {"a"}},
    {"odd quote ends the line", "p.exe a \"", {"a"}},
    {"non-ASCII bytes belong to the item", "p.exe \xc3\xa4\xc2\xa0x", {"\xc3\xa4\xc2\xa0x"}},
    {"segment syntax untouched", "p.exe a#b.mp3=1#2", {"a#b.mp3=1#2"}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SplitCase. The line goes through std::string because a bare char pointer would print its address
// as well.
void PrintTo(const SplitCase& c, std::ostream* out) {
  PrintRowName(c.name, *out) << ", line " << testing::PrintToString(std::string(c.line));
}

class SplitCommandLineTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLineTest, SplitsLikeTheTable) {
  const SplitCase& c = GetParam();
  EXPECT_EQ(SplitCommandLine(c.line), c.expected);

  std::vector<std::wstring> wide_expected;
  for (const auto& e : c.expected) wide_expected.push_back(Widen(e));
  EXPECT_EQ(SplitCommandLine(Widen(c.line).c_str()), wide_expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, SplitCommandLineTest, testing::ValuesIn(kCases), RowName());

TEST(SplitCommandLine, WideCharactersAboveLatin1AreNotBlanks) {
  // U+3000 (ideographic space) and U+00A0 are not separators.
  const wchar_t* line = L"p.exe a\u3000b\u00a0c d";
  std::vector<std::wstring> expected{L"a\u3000b\u00a0c", L"d"};
  EXPECT_EQ(SplitCommandLine(line), expected);
}

TEST(SplitCommandLine, NullLineGivesNoArguments) {
  // The cast chooses the narrow version, since a bare nullptr names no character width.
  EXPECT_TRUE(SplitCommandLine(static_cast<const char*>(nullptr)).empty());
}

}  // namespace
