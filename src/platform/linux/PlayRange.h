// Which frames one Play covers, from the millisecond positions the player is
// given. Kept apart from the device so the arithmetic can be tested alone.
#pragma once

#include <cstdint>
#include <optional>

struct FrameRange {
  std::int64_t First = 0;
  std::int64_t End = 0;  // one past the last frame; First >= End plays nothing
};

// `from` missing: the current position. `to` missing: the end of the file.
// An end beyond the file counts as its end; a start at or after the end
// gives an empty range, and so does a negative start: the Windows device
// refuses a play from there, and a host gets the same silence from both.
FrameRange PlayRangeFrames(std::optional<std::int32_t> fromMs,
                           std::optional<std::int32_t> toMs, std::int64_t current,
                           std::int64_t totalFrames, int rate);

// Milliseconds to frames, exactly as ms * rate / 1000 in 64 bits.
constexpr std::int64_t MillisecondsToFrames(std::int64_t ms, int rate) {
  return ms * rate / 1000;
}
