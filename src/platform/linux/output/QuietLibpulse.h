// libpulse writes its complaints to standard error itself ("mmap() failed:
// Cannot allocate memory" when its memory pool does not fit), which belongs
// to the player's one-line error report; the failure reaches the player
// anyway, as an error of the call that failed.
#pragma once

// Sends libpulse's log nowhere, from then on for the whole process. Call
// before any libpulse thread runs; later calls do nothing.
void QuietLibpulse();
