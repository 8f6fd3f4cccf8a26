// A sound's layout on an ALSA device: told to the device where it takes a
// map, followed where the device has a fixed map of its own, mixed down
// where it has fewer channels than the sound.
#pragma once

#include <alsa/asoundlib.h>

#include <optional>

#include "platform/linux/sound/ChannelLayout.h"
#include "platform/linux/output/ChannelMix.h"

// For a device set up for the sound's own channel count: what the sound
// must go through before the device takes it (none when it plays as it is:
// the device took our map, or has none, or one we cannot match).
std::optional<ChannelMix> FitToDeviceMap(snd_pcm_t* pcm, const ChannelLayout& layout);
