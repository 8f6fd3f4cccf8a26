// The output modules in the order they are tried: the desktop's sound server
// (PulseAudio, or PipeWire's pulse server) first, then ALSA's default device.
// The only place that knows every module. ALSA's default on a machine
// without a sound server usually leads to the same missing server, so a
// failure of both reports the server's text (see OpenSoundOutput).
#pragma once

#include <span>

#include "platform/linux/output/SoundOutput.h"

std::span<const SoundOutputModule* const> SoundOutputModules();
