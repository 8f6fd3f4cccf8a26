// The thread libpulse's mainloop runs on, ours or the one ALSA's pulse
// plugin starts: libpulse's pa_thread_new takes pthread_create's positive
// error for success, and its caller then waits for that thread for ever.
// So before libpulse is asked for one, a thread like it must be possible.
#pragma once

#include <cstddef>

// The stack libpulse asks for its mainloop's thread.
inline constexpr std::size_t kLibpulseThreadStack = 8u << 20;

// Throws SoundOutputError unless a thread with libpulse's stack can start
// now: no memory (confirmed), or the reason the system gave. Main thread;
// costs about what a thread start costs.
void RequireRoomForLibpulseThread();
