// Output to the desktop's pulse server through libpulse-simple.
#pragma once

#include <memory>

#include "SoundOutput.h"

// Throws SoundOutputError with pa_strerror's text.
std::unique_ptr<SoundOutput> PulseOutputOpen(int rate, int channels);
