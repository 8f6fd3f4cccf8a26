#pragma once

#include <cstdint>

#include "core/Text.h"

// The decoded command line: which file to play, and optionally the segment in
// 100-ns ticks (both 0 when none was given).
struct PlayRequest {
  String FilePath;
  std::int64_t StartTicks = 0;
  std::int64_t EndTicks = 0;
};
