/*
 * Compares the device's current channel map with the sound's layout and, only where they differ,
 * offers the device the sound's own map. If the device refuses it, the channels are reordered in
 * software to the map the device had. One table serves the translation in both directions.
 */
#include "platform/linux/output/AlsaChannelMap.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/linux/output/AlsaLibrary.h"

namespace {

using P = ChannelPosition;

struct AlsaPositionOf {
  ChannelPosition ours;
  unsigned alsa;
};
constexpr AlsaPositionOf kPositions[] = {
    {P::kMono, SND_CHMAP_MONO},
    {P::kFrontLeft, SND_CHMAP_FL},
    {P::kFrontRight, SND_CHMAP_FR},
    {P::kFrontCenter, SND_CHMAP_FC},
    {P::kLowFrequency, SND_CHMAP_LFE},
    {P::kBackLeft, SND_CHMAP_RL},
    {P::kBackRight, SND_CHMAP_RR},
    {P::kFrontLeftOfCenter, SND_CHMAP_FLC},
    {P::kFrontRightOfCenter, SND_CHMAP_FRC},
    {P::kBackCenter, SND_CHMAP_RC},
    {P::kSideLeft, SND_CHMAP_SL},
    {P::kSideRight, SND_CHMAP_SR},
    {P::kTopCenter, SND_CHMAP_TC},
    {P::kTopFrontLeft, SND_CHMAP_TFL},
    {P::kTopFrontCenter, SND_CHMAP_TFC},
    {P::kTopFrontRight, SND_CHMAP_TFR},
    {P::kTopBackLeft, SND_CHMAP_TRL},
    {P::kTopBackCenter, SND_CHMAP_TRC},
    {P::kTopBackRight, SND_CHMAP_TRR},
};

unsigned ToAlsa(ChannelPosition position) {
  for (const AlsaPositionOf& known : kPositions) {
    if (known.ours == position) return known.alsa;
  }
  return SND_CHMAP_UNKNOWN;
}

ChannelPosition FromAlsa(unsigned position) {
  for (const AlsaPositionOf& known : kPositions) {
    // The mask drops the flag bits ALSA keeps above the position (such as inverted phase), with
    // which no entry would match.
    if (known.alsa == (position & SND_CHMAP_POSITION_MASK)) return known.ours;
  }
  return P::kNone;
}

struct FreeChmap {
  void operator()(snd_pcm_chmap_t* map) const { std::free(map); }
};

}  // namespace

std::optional<ChannelMix> FitToDeviceMap(snd_pcm_t* pcm, const ChannelLayout& layout) {
  const std::unique_ptr<snd_pcm_chmap_t, FreeChmap> current(Alsa().pcm_get_chmap(pcm));
  // The last test also keeps the loop below within the layout's positions.
  if (!current || current->channels != layout.channels ||
      layout.channels > ChannelLayout::kMaxPositioned) {
    return std::nullopt;  // a device that places nothing plays the channels as they come
  }
  ChannelLayout device;
  device.channels = layout.channels;
  for (int i = 0; i < layout.channels; ++i) device.positions[i] = FromAlsa(current->pos[i]);
  if (device == layout) return std::nullopt;

  // A map of snd_pcm_chmap_t's shape: the count, then the positions.
  std::vector<unsigned> ours(1 + static_cast<std::size_t>(layout.channels));
  // Front left and front right give 2, SND_CHMAP_FL, SND_CHMAP_FR, laid out as the cast below
  // needs.
  ours[0] = layout.channels;
  for (int i = 0; i < layout.channels; ++i) ours[1 + static_cast<std::size_t>(i)] = ToAlsa(layout.At(i));
  if (Alsa().pcm_set_chmap(pcm, reinterpret_cast<const snd_pcm_chmap_t*>(ours.data())) == 0) {
    return std::nullopt;
  }
  // The device refused our map, so the one read before the request is what the mix must follow.
  return ChannelMix::Reorder(layout, device);
}
