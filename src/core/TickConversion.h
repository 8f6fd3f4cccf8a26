// The command line counts in 100-ns ticks, the media player in milliseconds.
#pragma once

#include <cstdint>

constexpr std::int64_t TicksPerMillisecond = 10000;

// Ticks to milliseconds, rounded to the nearest with exact halves to the
// even neighbour; the player takes a signed 32-bit value, so a result out of
// that range is passed on as its low 32 bits.
std::int32_t TicksToMilliseconds(std::int64_t ticks);
