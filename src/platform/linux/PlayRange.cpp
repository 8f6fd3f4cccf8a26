/*
 * Turns optional millisecond bounds into a half-open frame range clamped to the file's length.
 */
#include "platform/linux/PlayRange.h"

#include <algorithm>

FrameRange PlayRangeFrames(std::optional<std::int32_t> fromMs,
                           std::optional<std::int32_t> toMs, std::int64_t current,
                           std::int64_t totalFrames, int rate) {
  FrameRange range;
  if (fromMs && *fromMs < 0) return range;
  range.First = fromMs ? MillisecondsToFrames(*fromMs, rate) : current;
  range.End = toMs ? MillisecondsToFrames(*toMs, rate) : totalFrames;
  range.First = std::clamp<std::int64_t>(range.First, 0, totalFrames);
  range.End = std::clamp<std::int64_t>(range.End, 0, totalFrames);
  // A start past the end pulls the end up: in a long enough file at 1000 Hz, 5000 to 2000 ms gives
  // 5000 for both.
  if (range.First > range.End) range.End = range.First;
  return range;
}
