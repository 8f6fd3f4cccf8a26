/*
 * Builds the table of speakers for a sound's channels, either from a fixed order chosen by channel
 * count or from the set bits of a WAVE mask. The Vorbis and mask functions fall back on
 * DefaultChannelLayout where they have no order of their own. A count without a known order still
 * yields a layout, with its channels all at kNone, and HasSpeakerLayout is what tells such a
 * layout from a usable one.
 */
#include "platform/linux/sound/ChannelLayout.h"

#include <algorithm>
#include <initializer_list>

namespace {

using P = ChannelPosition;

// Slots past the list keep kNone from ChannelLayout's initialiser. The copy has no bound of its
// own, so a list must not be longer than kMaxPositioned.
ChannelLayout Listed(int channels, std::initializer_list<ChannelPosition> positions) {
  ChannelLayout layout;
  layout.channels = static_cast<std::uint16_t>(channels);
  std::copy(positions.begin(), positions.end(), layout.positions);
  return layout;
}

// Bits of a WAVE mask past the last speaker we know.
constexpr int kMaskPositions =
    static_cast<int>(P::kTopBackRight) - static_cast<int>(P::kFrontLeft) + 1;

}  // namespace

// One placed channel is enough, the others may be kNone; a layout of no channels gives false.
bool HasSpeakerLayout(const ChannelLayout& layout) {
  if (layout.channels > ChannelLayout::kMaxPositioned) return false;
  for (int channel = 0; channel < layout.channels; ++channel) {
    if (layout.At(channel) != P::kNone) return true;
  }
  return false;
}

ChannelLayout DefaultChannelLayout(int channels) {
  switch (channels) {
    case 1: return Listed(1, {P::kMono});
    case 2: return Listed(2, {P::kFrontLeft, P::kFrontRight});
    case 3: return Listed(3, {P::kFrontLeft, P::kFrontRight, P::kFrontCenter});
    case 4: return Listed(4, {P::kFrontLeft, P::kFrontRight, P::kBackLeft, P::kBackRight});
    case 5:
      return Listed(5, {P::kFrontLeft, P::kFrontRight, P::kFrontCenter, P::kBackLeft,
                        P::kBackRight});
    case 6:
      return Listed(6, {P::kFrontLeft, P::kFrontRight, P::kFrontCenter, P::kLowFrequency,
                        P::kBackLeft, P::kBackRight});
    case 7:
      return Listed(7, {P::kFrontLeft, P::kFrontRight, P::kFrontCenter, P::kLowFrequency,
                        P::kBackCenter, P::kSideLeft, P::kSideRight});
    case 8:
      return Listed(8, {P::kFrontLeft, P::kFrontRight, P::kFrontCenter, P::kLowFrequency,
                        P::kBackLeft, P::kBackRight, P::kSideLeft, P::kSideRight});
    // For 0 or for 9 and more channels the count is kept but no speaker is named, so
    // HasSpeakerLayout refuses the result.
    default: return Listed(channels, {});
  }
}

// Only the counts whose order differs are listed. With 6 channels, for example, the centre is
// channel 1 and the low frequency channel 5, where the default order has them at 2 and 3.
ChannelLayout VorbisChannelLayout(int channels) {
  switch (channels) {
    case 3: return Listed(3, {P::kFrontLeft, P::kFrontCenter, P::kFrontRight});
    case 5:
      return Listed(5, {P::kFrontLeft, P::kFrontCenter, P::kFrontRight, P::kBackLeft,
                        P::kBackRight});
    case 6:
      return Listed(6, {P::kFrontLeft, P::kFrontCenter, P::kFrontRight, P::kBackLeft,
                        P::kBackRight, P::kLowFrequency});
    case 7:
      return Listed(7, {P::kFrontLeft, P::kFrontCenter, P::kFrontRight, P::kSideLeft,
                        P::kSideRight, P::kBackCenter, P::kLowFrequency});
    case 8:
      return Listed(8, {P::kFrontLeft, P::kFrontCenter, P::kFrontRight, P::kSideLeft,
                        P::kSideRight, P::kBackLeft, P::kBackRight, P::kLowFrequency});
    default: return DefaultChannelLayout(channels);  // mono, stereo and quad agree
  }
}

// Relies on the enum following the mask's bit order without gaps: bit 3 becomes 2 + 3 = 5,
// kLowFrequency. The last known bit is 17, kTopBackRight, so bit 18 gives kNone.
ChannelPosition WaveMaskBitPosition(int bit) {
  return bit >= 0 && bit < kMaskPositions ? static_cast<P>(static_cast<int>(P::kFrontLeft) + bit)
                                          : P::kNone;
}

// Four channels with mask 0x33 (bits 0, 1, 4 and 5) become front left, front right, back left,
// back right. With mask 0x3 the last two stay kNone, and the layout is still returned because two
// were placed.
ChannelLayout ChannelLayoutFromWaveMask(int channels, std::uint64_t mask) {
  if (channels == 1) return DefaultChannelLayout(1);
  ChannelLayout layout;
  layout.channels = static_cast<std::uint16_t>(channels);
  // Every set bit is a channel, one we know the speaker of or not.
  int next = 0;
  bool placed = false;
  // Stops once each channel has a bit, so surplus high bits are ignored; the limit of
  // kMaxPositioned keeps a larger channel count from writing past the array.
  for (int bit = 0; bit < 64 && next < channels && next < layout.kMaxPositioned; ++bit) {
    if ((mask >> bit & 1) == 0) continue;
    layout.positions[next] = WaveMaskBitPosition(bit);
    // A bit of no known speaker uses up a channel but does not count as placed, so a mask of such
    // bits alone ends in the default order.
    placed = placed || layout.positions[next] != P::kNone;
    ++next;
  }
  return placed ? layout : DefaultChannelLayout(channels);
}
