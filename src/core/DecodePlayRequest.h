#pragma once

#include <vector>

#include "core/PlayRequest.h"

// Turns the program's arguments (argument 1 first) into a play request:
// the first ten arguments joined with single spaces and trimmed, then split
// at the first "=" into the path and "START#END" in 100-ns ticks.
// Throws EConvertError for a start or end that is not a valid integer.
PlayRequest DecodePlayRequest(const std::vector<String>& arguments);
