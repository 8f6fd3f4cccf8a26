/*
 * Checks the rounding of ticks to milliseconds, 10000 ticks to each, and the cut to 32 bits that
 * follows it.
 */
#include "core/TickConversion.h"

#include <gtest/gtest.h>

namespace {

struct TickCase {
  std::int64_t ticks;
  std::int32_t ms;
};

// INT64_MAX / 10000 is about 922337203685477.58, which rounds up to the 922337203685478 in its row
// before the cut. -21474836490000 ticks are -2147483649 ms, one below the 32-bit minimum, so the
// low 32 bits read as 2147483647.
const TickCase kCases[] = {
    {0, 0},
    {4999, 0},
    {5000, 0},    // half to even: 0
    {5001, 1},
    {15000, 2},   // 1.5 -> 2
    {25000, 2},   // 2.5 -> 2
    {35000, 4},   // 3.5 -> 4
    {20000000, 2000},
    {50000000, 5000},
    {-15000, -2},
    {-25000, -2},
    {-5000, 0},
    {-5001, -1},
    {-4999, 0},
    // Beyond 32 bits the player gets the low 32 bits, two's complement.
    {21474836470000, 2147483647},
    {21474836480000, -2147483647 - 1},
    {42949672960000, 0},
    {42949672970000, 1},
    {-21474836490000, 2147483647},
    {INT64_MAX, static_cast<std::int32_t>(static_cast<std::uint32_t>(922337203685478ull))},
    {INT64_MIN, static_cast<std::int32_t>(static_cast<std::uint32_t>(
                    static_cast<std::uint64_t>(-922337203685478ll)))},
};

TEST(TicksToMilliseconds, RoundsHalfToEvenAndKeepsLow32Bits) {
  for (const TickCase& c : kCases)
    EXPECT_EQ(TicksToMilliseconds(c.ticks), c.ms) << c.ticks;
}

}  // namespace
