/*
 * Translates a sound's layout, channel by channel and in the same order, into the map a pulse
 * stream is opened with. PulsePosition answers with the invalid position for a channel without a
 * speaker, and PulseChannelMap replaces that with the next free auxiliary, so the finished map
 * holds no invalid entry.
 */
#include "platform/linux/output/PulseChannelMap.h"

namespace {

pa_channel_position_t PulsePosition(ChannelPosition position) {
  using P = ChannelPosition;
  switch (position) {
    case P::kMono: return PA_CHANNEL_POSITION_MONO;
    case P::kFrontLeft: return PA_CHANNEL_POSITION_FRONT_LEFT;
    case P::kFrontRight: return PA_CHANNEL_POSITION_FRONT_RIGHT;
    case P::kFrontCenter: return PA_CHANNEL_POSITION_FRONT_CENTER;
    case P::kLowFrequency: return PA_CHANNEL_POSITION_LFE;
    case P::kBackLeft: return PA_CHANNEL_POSITION_REAR_LEFT;
    case P::kBackRight: return PA_CHANNEL_POSITION_REAR_RIGHT;
    case P::kFrontLeftOfCenter: return PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER;
    case P::kFrontRightOfCenter: return PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER;
    case P::kBackCenter: return PA_CHANNEL_POSITION_REAR_CENTER;
    case P::kSideLeft: return PA_CHANNEL_POSITION_SIDE_LEFT;
    case P::kSideRight: return PA_CHANNEL_POSITION_SIDE_RIGHT;
    case P::kTopCenter: return PA_CHANNEL_POSITION_TOP_CENTER;
    case P::kTopFrontLeft: return PA_CHANNEL_POSITION_TOP_FRONT_LEFT;
    case P::kTopFrontCenter: return PA_CHANNEL_POSITION_TOP_FRONT_CENTER;
    case P::kTopFrontRight: return PA_CHANNEL_POSITION_TOP_FRONT_RIGHT;
    case P::kTopBackLeft: return PA_CHANNEL_POSITION_TOP_REAR_LEFT;
    case P::kTopBackCenter: return PA_CHANNEL_POSITION_TOP_REAR_CENTER;
    case P::kTopBackRight: return PA_CHANNEL_POSITION_TOP_REAR_RIGHT;
    case P::kNone: break;
  }
  // Serves as a mark for the caller and must not stay in a map: libpulse rejects a map that
  // contains it.
  return PA_CHANNEL_POSITION_INVALID;
}

}  // namespace

pa_channel_map PulseChannelMap(const ChannelLayout& layout) {
  pa_channel_map map = {};
  // The count must fit the map's fixed array as well as this byte; OpenOn refuses larger counts
  // before it calls.
  map.channels = static_cast<std::uint8_t>(layout.channels);
  int aux = 0;
  for (int i = 0; i < layout.channels; ++i) {
    pa_channel_position_t position = PulsePosition(layout.At(i));
    // Each unplaced channel an auxiliary of its own, so that none is
    // mistaken for another (there are as many as a map has channels).
    if (position == PA_CHANNEL_POSITION_INVALID) {
      // The number counts unplaced channels, not indexes: left, none, right, none becomes left,
      // AUX0, right, AUX1.
      position = static_cast<pa_channel_position_t>(PA_CHANNEL_POSITION_AUX0 + aux++);
    }
    map.map[i] = position;
  }
  return map;
}
