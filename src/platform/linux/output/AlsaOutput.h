// Output to ALSA's default device, for machines without a pulse server.
#pragma once

#include "platform/linux/output/SoundOutput.h"

// Its open throws SoundOutputError with snd_strerror's text.
extern const SoundOutputModule AlsaOutputModule;
