/*
 * Builds a matrix of gains, one row for each device channel and one column for each sound channel,
 * and multiplies frames by it. Downmix fills the matrix from each position's stereo share and then
 * scales it; Reorder puts a single 1 in each column, or gives no mix. Apply only reads the
 * finished matrix and keeps nothing between calls, so a sound may be fed to it in pieces of any
 * length.
 */
#include "platform/linux/output/ChannelMix.h"

#include <algorithm>

namespace {

using P = ChannelPosition;

constexpr float kMinus3dB = 0.70710678f;

// The share of a speaker in the left and in the right channel of a stereo
// mix: BS.775 for the fronts, the centre and the surrounds; the other
// positions by the same rule for where they stand.
struct StereoShare {
  float left, right;
};

StereoShare Share(ChannelPosition position) {
  switch (position) {
    case P::kMono: return {1.0f, 1.0f};
    case P::kFrontLeft:
    case P::kFrontLeftOfCenter:
    case P::kTopFrontLeft: return {1.0f, 0.0f};
    case P::kFrontRight:
    case P::kFrontRightOfCenter:
    case P::kTopFrontRight: return {0.0f, 1.0f};
    case P::kFrontCenter:
    case P::kTopCenter:
    case P::kTopFrontCenter: return {kMinus3dB, kMinus3dB};
    case P::kBackLeft:
    case P::kSideLeft:
    case P::kTopBackLeft: return {kMinus3dB, 0.0f};
    case P::kBackRight:
    case P::kSideRight:
    case P::kTopBackRight: return {0.0f, kMinus3dB};
    case P::kBackCenter:
    case P::kTopBackCenter: return {0.5f, 0.5f};
    case P::kLowFrequency:
    case P::kNone: break;
  }
  // A silent share also tells Downmix that the channel has no place in the mix.
  return {0.0f, 0.0f};
}

}  // namespace

ChannelMix ChannelMix::Downmix(const ChannelLayout& from, int deviceChannels) {
  ChannelMix mix(from.channels, deviceChannels);
  bool placed = false;
  for (int in = 0; in < from.channels; ++in) {
    const StereoShare share = Share(from.At(in));
    placed = placed || share.left > 0 || share.right > 0;
    if (deviceChannels == 1) {
      // The stereo mix's two sides added, as a mono speaker hears them.
      mix.At(0, in) = (share.left + share.right) / 2;
    } else {
      mix.At(0, in) = share.left;
      mix.At(1, in) = share.right;
    }
  }
  // Only channels without a share, such as a lone LFE, would give silence. The matrix is still all
  // zeros here, so the first channels go straight through.
  if (!placed) {
    for (int out = 0; out < deviceChannels && out < from.channels; ++out) mix.At(out, out) = 1.0f;
    return mix;
  }
  float loudest = 0;
  for (int out = 0; out < deviceChannels; ++out) {
    float sum = 0;
    for (int in = 0; in < from.channels; ++in) sum += mix.At(out, in);
    loudest = std::max(loudest, sum);
  }
  // For 5.1 to stereo each side sums to 1 + 0.707 + 0.707 = 2.414, so a front ends at 0.414 and
  // the centre at 0.293. One divisor for both rows keeps the balance; a sum of 1 or less is not
  // raised.
  if (loudest > 1.0f) {
    for (float& gain : mix.gains_) gain /= loudest;
  }
  return mix;
}

std::optional<ChannelMix> ChannelMix::Reorder(const ChannelLayout& from,
                                              const ChannelLayout& device) {
  if (from.channels != device.channels || from.channels > ChannelLayout::kMaxPositioned ||
      from == device) {
    return std::nullopt;
  }
  ChannelMix mix(from.channels, device.channels);
  for (int in = 0; in < from.channels; ++in) {
    const ChannelPosition position = from.At(in);
    if (position == P::kNone) return std::nullopt;
    const int found = static_cast<int>(
        std::count(device.positions, device.positions + device.channels, position));
    if (found != 1) return std::nullopt;
    const int out = static_cast<int>(
        std::find(device.positions, device.positions + device.channels, position) -
        device.positions);
    // A centre third in the sound but second on the device sets row 1, column 2.
    mix.At(out, in) = 1.0f;
  }
  return mix;
}

// The buffers must not overlap: a frame's inputs are read again for each output.
void ChannelMix::Apply(const float* in, std::size_t frames, float* out) const {
  for (std::size_t frame = 0; frame < frames; ++frame) {
    for (int o = 0; o < outputs_; ++o) {
      float sum = 0;
      for (int i = 0; i < inputs_; ++i) sum += Gain(o, i) * in[i];
      out[o] = sum;
    }
    in += inputs_;
    out += outputs_;
  }
}
