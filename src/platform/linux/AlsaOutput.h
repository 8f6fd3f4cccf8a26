// Output to ALSA's default device, for machines without a pulse server.
#pragma once

#include <memory>

#include "SoundOutput.h"

// Throws SoundOutputError with snd_strerror's text.
std::unique_ptr<SoundOutput> AlsaOutputOpen(int rate, int channels);
