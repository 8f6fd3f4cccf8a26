// One line of text on the standard error handle the host gave the process,
// for a report that must not wait for anybody. A GUI program has such a
// handle only when its host passed one (STARTF_USESTDHANDLES); without one
// the line goes nowhere.
#pragma once

#include "core/Text.h"

// Writes `line` and a line break, in UTF-8. Returns within about a second
// whatever the reader does: a pipe that nobody reads would keep a write
// waiting for ever, so the write runs on a thread of its own that is given
// up (and left to the process's end) when it has not finished by then.
void WriteStandardErrorLine(const String& line);
