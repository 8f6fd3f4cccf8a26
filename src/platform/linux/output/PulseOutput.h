// Output to the desktop's pulse server through libpulse-simple.
#pragma once

#include "platform/linux/output/SoundOutput.h"

// Its open throws SoundOutputError with pa_strerror's text.
extern const SoundOutputModule PulseOutputModule;
