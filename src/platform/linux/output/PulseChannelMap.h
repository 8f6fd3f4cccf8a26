// A sound's layout as libpulse's channel map, for the stream that plays it:
// without one the server takes its own default order for the number of
// channels (AIFF's), and a 5.1 file's right front plays on the left.
#pragma once

#include <pulse/channelmap.h>

#include "platform/linux/sound/ChannelLayout.h"

// A channel with no speaker of its own is an auxiliary one, which the
// server leaves out of a mix to fewer speakers. `layout.channels` is at
// most PA_CHANNELS_MAX.
pa_channel_map PulseChannelMap(const ChannelLayout& layout);
