// Output to the desktop's pulse server (PulseAudio, or PipeWire's pulse
// server) through libpulse's asynchronous API on a threaded mainloop.
#pragma once

#include "platform/linux/output/SoundOutput.h"

// Its open throws SoundOutputError with pa_strerror's text.
extern const SoundOutputModule PulseOutputModule;
