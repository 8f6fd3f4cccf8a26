// Which frames a play covers, from the player's millisecond positions.
#include "platform/linux/PlayRange.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// Runs a table of start and end positions in milliseconds through PlayRangeFrames, with the
// current frame, the total length and the rate, and checks the frame range that comes back, whose
// End is one past the last frame. An absent start means the current frame and an absent end the
// end of the file. A position that is given is turned into frames, rounded down and held within
// the file. An empty range comes back with First equal to End, not as a reversed pair.
struct RangeCase {
  const char* name;
  std::optional<std::int32_t> from, to;
  std::int64_t current, total;
  int rate;
  std::int64_t first, end;
};

constexpr auto kNone = std::nullopt;
constexpr std::int32_t kMaxMs = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMinMs = std::numeric_limits<std::int32_t>::min();

// At 44100 Hz, 250 ms is 250 * 44100 / 1000 = frame 11025, and 1 ms is 44.1, so frame 44.
// Reversed, 600 to 250 gives 26460 twice: the end follows the start.
const RangeCase kCases[] = {
    {"whole file", kNone, kNone, 0, 44100, 44100, 0, 44100},
    {"from the current position", kNone, kNone, 1000, 44100, 44100, 1000, 44100},
    {"segment", 250, 600, 0, 44100, 44100, 11025, 26460},
    {"rounds down to the frame", 1, 3, 0, 44100, 44100, 44, 132},
    {"end beyond the file", 700, 5000, 0, 44100, 44100, 30870, 44100},
    {"negative start is empty", -500, 100, 0, 44100, 44100, 0, 0},
    {"negative start from elsewhere is empty", -1, kNone, 1000, 44100, 44100, 0, 0},
    {"reversed is empty", 600, 250, 0, 44100, 44100, 26460, 26460},
    {"start beyond the end is empty", 2000, 3000, 0, 44100, 44100, 44100, 44100},
    {"empty segment", 0, 0, 0, 44100, 44100, 0, 0},
    {"negative end is empty", 0, -5, 0, 44100, 44100, 0, 0},
    // ms * rate needs 64 bits: 2^31 ms at 192 kHz.
    {"largest positions", kMaxMs, kMaxMs, 0, std::numeric_limits<std::int64_t>::max(),
     192000, std::int64_t{kMaxMs} * 192000 / 1000, std::int64_t{kMaxMs} * 192000 / 1000},
    {"smallest start", kMinMs, 10, 0, 48000, 48000, 0, 0},
};

TEST(PlayRangeFrames, Table) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const FrameRange range = PlayRangeFrames(c.from, c.to, c.current, c.total, c.rate);
    EXPECT_EQ(range.First, c.first);
    EXPECT_EQ(range.End, c.end);
  }
}

}  // namespace
