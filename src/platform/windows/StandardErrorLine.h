// One line of text on the standard error handle the host gave the process,
// for a report that must not wait for anybody. A GUI program has such a
// handle only when its host passed one (STARTF_USESTDHANDLES); without one
// the line goes nowhere.
#pragma once

#include "core/Text.h"

// Writes `line` and a line break: as text to a console, in UTF-8 to
// anything else. Returns within about a second whatever the reader does: a
// pipe that nobody reads would keep a write waiting for ever, so the write
// runs on a thread of its own, which is cancelled when it has not finished
// by then (a write that cannot be cancelled is left to the process's end).
void WriteStandardErrorLine(const String& line);
