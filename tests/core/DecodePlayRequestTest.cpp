/*
 * Checks how program arguments become a file path with a start and an end in ticks. The arguments
 * are joined with single spaces, the outer blanks are cut off, and the first equals sign then
 * parts the path from the two numbers, which the next hash separates. One table holds accepted
 * input with its three results, another holds input that must raise EConvertError with the text
 * its message quotes. A last test takes its arguments from SplitCommandLine, so that both steps
 * run together.
 */
#include "core/DecodePlayRequest.h"

#include <gtest/gtest.h>

#include "core/CommandLineSplitter.h"
#include "core/Exceptions.h"
#include "../support/TableCase.h"

namespace {

using Args = std::vector<std::string>;

struct DecodeCase {
  const char* name;
  Args args;
  std::string path;
  std::int64_t start;
  std::int64_t end;
};

// The arguments "a.mp3", "=", "100#200" join to "a.mp3 = 100#200". The path keeps its trailing
// space because trimming touches just the ends of the joined text, while the space before 100 is
// skipped by the number conversion. Without an equals sign both positions are 0.
const DecodeCase kDecoded[] = {
    {"no arguments", {}, "", 0, 0},
    {"plain path", {"song.mp3"}, "song.mp3", 0, 0},
    {"path split over arguments", {"C:\\Audio\\My", "Song.mp3"}, "C:\\Audio\\My Song.mp3", 0, 0},
    {"blanks inside one argument stay", {"My  Song.mp3"}, "My  Song.mp3", 0, 0},
    {"segment", {"a.mp3=20000000#50000000"}, "a.mp3", 20000000, 50000000},
    {"hash before equals belongs to path", {"a#b.mp3=1#2"}, "a#b.mp3", 1, 2},
    {"empty path with segment", {"=1#2"}, "", 1, 2},
    {"leading blank of start is skipped", {"a.mp3=", "100#200"}, "a.mp3", 100, 200},
    {"equals as its own argument keeps the space", {"a.mp3", "=", "100#200"}, "a.mp3 ", 100, 200},
    {"hex and sign", {"a.mp3=$2710#-5"}, "a.mp3", 10000, -5},
    {"hex prefixes", {"a.mp3=x1F#0X1f"}, "a.mp3", 31, 31},
    {"plus and minus zero", {"a.mp3=+5#-0"}, "a.mp3", 5, 0},
    {"64-bit range", {"a.mp3=-9223372036854775808#9223372036854775807"}, "a.mp3",
     INT64_MIN, INT64_MAX},
    {"hex leading zeros", {"a.mp3=$00000000000000001#1"}, "a.mp3", 1, 1},
    {"empty arguments add nothing", {"", "a.mp3", ""}, "a.mp3", 0, 0},
    {"outer blanks trimmed", {" \t a.mp3 \r\n"}, "a.mp3", 0, 0},
    {"no-break space is not trimmed", {"a.mp3\xc2\xa0"}, "a.mp3\xc2\xa0", 0, 0},
    {"only the first ten arguments",
     {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"},
     "1 2 3 4 5 6 7 8 9 10", 0, 0},
    {"blank arguments only", {" ", "\t"}, "", 0, 0},
};

void PrintTo(const DecodeCase& c, std::ostream* out) {
  PrintRowName(c.name, *out) << ", arguments " << testing::PrintToString(c.args);
}

class DecodedTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodedTest, GivesPathAndTicks) {
  const DecodeCase& c = GetParam();
  const PlayRequest r = DecodePlayRequest(c.args);
  EXPECT_EQ(r.FilePath, c.path);
  EXPECT_EQ(r.StartTicks, c.start);
  EXPECT_EQ(r.EndTicks, c.end);
}

INSTANTIATE_TEST_SUITE_P(Cases, DecodedTest, testing::ValuesIn(kDecoded), RowName());

struct RejectedCase {
  const char* name;
  Args args;
  std::string offending;  // the text the message quotes
};

// The start is converted before the end, so x#y names x. Without a hash the quoted text is empty
// rather than the number that was there, as a.mp3=100 shows. In 100#200#300 the first hash cuts,
// which leaves 200#300 as the end.
const RejectedCase kRejected[] = {
    {"empty start before hash", {"a.mp3=#50000000"}, ""},
    {"time without hash", {"a.mp3=100"}, ""},
    {"nothing after equals", {"a.mp3="}, ""},
    {"second hash in end", {"a.mp3=100#200#300"}, "200#300"},
    {"second equals in start", {"a.mp3=1=2#3"}, "1=2"},
    {"start followed by a space", {"a.mp3=100", "#200"}, "100 "},
    {"letters", {"missing.mp3=abc#1"}, "abc"},
    {"end overflows", {"a.mp3=0#9223372036854775808"}, "9223372036854775808"},
    {"hex too long", {"a.mp3=$10000000000000000#1"}, "$10000000000000000"},
    {"bare dollar", {"a.mp3=$#1"}, "$"},
    {"bare 0x", {"a.mp3=0x#1"}, "0x"},
    {"exponent", {"a.mp3=1e3#1"}, "1e3"},
    {"blank after sign", {"a.mp3=-", "5#1"}, "- 5"},
    {"equals inside the name", {"a=b.mp3"}, ""},
    {"start fails before a bad end", {"a.mp3=x#y"}, "x"},
    {"tab is not skipped", {"a.mp3=\t5#1"}, "\t5"},
    {"end with trailing tab kept inside", {"a.mp3=1#2\t", "x"}, "2\t x"},
};

void PrintTo(const RejectedCase& c, std::ostream* out) {
  PrintRowName(c.name, *out) << ", arguments " << testing::PrintToString(c.args);
}

class RejectedTest : public testing::TestWithParam<RejectedCase> {};

TEST_P(RejectedTest, RaisesConvertErrorNamingTheText) {
  const RejectedCase& c = GetParam();
  try {
    DecodePlayRequest(c.args);
    // Reached when nothing is thrown. An exception of another type passes the handler below and
    // fails the test as well.
    FAIL() << "accepted";
  } catch (const EConvertError& e) {
    // The umlaut is spelled as its two UTF-8 bytes, and the escape \xBC ends there because the l
    // after it is no hex digit.
    EXPECT_EQ(e.Message, "'" + c.offending + "' ist kein g\xC3\xBCltiger Integerwert");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RejectedTest, testing::ValuesIn(kRejected), RowName());

TEST(DecodePlayRequest, TwoQuotesBeforeTenArgumentsOnTheRawLine) {
  // "" stands for no argument at all, so ten more all take part.
  const auto args = SplitCommandLine(
      "p.exe \"\" a b c d e f g h i j");
  // If the empty pair counted as an argument, j would be the eleventh and be cut off.
  EXPECT_EQ(DecodePlayRequest(args).FilePath, "a b c d e f g h i j");
}

}  // namespace
