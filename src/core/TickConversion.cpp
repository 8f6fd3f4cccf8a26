/*
 * Corrects a truncating integer division by its signed remainder, without floating point.
 */
#include "core/TickConversion.h"

std::int32_t TicksToMilliseconds(std::int64_t ticks) {
  std::int64_t quotient = ticks / TicksPerMillisecond;
  const std::int64_t remainder = ticks % TicksPerMillisecond;  // sign of ticks
  const std::int64_t half = TicksPerMillisecond / 2;
  const bool odd = (quotient & 1) != 0;
  // 15000 gives quotient 1, remainder 5000, and becomes 2; 25000 stays at 2.
  if (remainder > half || (remainder == half && odd)) ++quotient;
  if (remainder < -half || (remainder == -half && odd)) --quotient;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(
      static_cast<std::uint64_t>(quotient)));
}
