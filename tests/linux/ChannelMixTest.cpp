// The ALSA fallback's own mixing: BS.775's downmix and the reordering for
// a device with its own channel order, as matrices and as samples.
#include "platform/linux/output/ChannelMix.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using P = ChannelPosition;

ChannelLayout Layout(std::vector<ChannelPosition> positions) {
  ChannelLayout layout;
  layout.channels = static_cast<std::uint16_t>(positions.size());
  for (std::size_t i = 0; i < positions.size(); ++i) layout.positions[i] = positions[i];
  return layout;
}

const ChannelLayout k30 = Layout({P::kFrontLeft, P::kFrontRight, P::kFrontCenter});
const ChannelLayout kQuad = Layout({P::kFrontLeft, P::kFrontRight, P::kBackLeft, P::kBackRight});
const ChannelLayout k51 = Layout({P::kFrontLeft, P::kFrontRight, P::kFrontCenter,
                                  P::kLowFrequency, P::kBackLeft, P::kBackRight});
const ChannelLayout k71 =
    Layout({P::kFrontLeft, P::kFrontRight, P::kFrontCenter, P::kLowFrequency, P::kBackLeft,
            P::kBackRight, P::kSideLeft, P::kSideRight});

struct DownmixCase {
  const char* name;
  ChannelLayout from;
  int device_channels;
  // Row by row (device channel), one gain a sound channel. BS.775's gains
  // (1 for a front, 1/sqrt(2) for the centre and a surround, 0 for the
  // LFE) scaled by one factor so that the fullest row sums to 1.
  std::vector<std::vector<float>> gains;
};

const DownmixCase kDownmixes[] = {
    {"3.0 to stereo", k30, 2, {{0.58579f, 0, 0.41421f}, {0, 0.58579f, 0.41421f}}},
    {"quad to stereo", kQuad, 2, {{0.58579f, 0, 0.41421f, 0}, {0, 0.58579f, 0, 0.41421f}}},
    {"5.1 to stereo, LFE left out", k51, 2,
     {{0.41421f, 0, 0.29289f, 0, 0.29289f, 0}, {0, 0.41421f, 0.29289f, 0, 0, 0.29289f}}},
    {"7.1 to stereo, LFE left out", k71, 2,
     {{0.32037f, 0, 0.22654f, 0, 0.22654f, 0, 0.22654f, 0},
      {0, 0.32037f, 0.22654f, 0, 0, 0.22654f, 0, 0.22654f}}},
    {"5.1 to mono: both sides of the stereo mix", k51, 1,
     {{0.20711f, 0.20711f, 0.29289f, 0, 0.14645f, 0.14645f}}},
    {"stereo to mono", Layout({P::kFrontLeft, P::kFrontRight}), 1, {{0.5f, 0.5f}}},
    {"mono on both speakers", Layout({P::kMono}), 2, {{1}, {1}}},
    {"channels without positions keep their order", Layout({P::kNone, P::kNone, P::kNone}), 2,
     {{1, 0, 0}, {0, 1, 0}}},
};

TEST(ChannelMix, DownmixTable) {
  for (const DownmixCase& c : kDownmixes) {
    SCOPED_TRACE(c.name);
    const ChannelMix mix = ChannelMix::Downmix(c.from, c.device_channels);
    ASSERT_EQ(mix.InputChannels(), c.from.channels);
    ASSERT_EQ(mix.OutputChannels(), c.device_channels);
    for (int out = 0; out < c.device_channels; ++out) {
      for (int in = 0; in < c.from.channels; ++in) {
        EXPECT_NEAR(mix.Gain(out, in), c.gains[out][in], 1e-5) << "device channel " << out
                                                               << ", sound channel " << in;
      }
    }
  }
}

TEST(ChannelMix, DownmixedSamples) {
  // A frame of full-scale 5.1 with every channel at +1 stays within full
  // scale; one with only the LFE is silence.
  const ChannelMix mix = ChannelMix::Downmix(k51, 2);
  const float in[] = {1, 1, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0};
  float out[4] = {};
  mix.Apply(in, 2, out);
  EXPECT_NEAR(out[0], 1.0f, 1e-5);
  EXPECT_NEAR(out[1], 1.0f, 1e-5);
  EXPECT_EQ(out[2], 0.0f);
  EXPECT_EQ(out[3], 0.0f);
}

struct ReorderCase {
  const char* name;
  ChannelLayout from, device;
  // For each sound channel, the device channel it lands on; empty when no
  // reordering is to be made.
  std::vector<int> lands_on;
};

const ReorderCase kReorders[] = {
    {"swapped stereo", Layout({P::kFrontLeft, P::kFrontRight}),
     Layout({P::kFrontRight, P::kFrontLeft}), {1, 0}},
    {"5.1 on a device in ALSA's order", k51,
     Layout({P::kFrontLeft, P::kFrontRight, P::kBackLeft, P::kBackRight, P::kFrontCenter,
             P::kLowFrequency}),
     {0, 1, 4, 5, 2, 3}},
    {"the same order needs nothing", k51, k51, {}},
    {"a position the device lacks", kQuad,
     Layout({P::kFrontLeft, P::kFrontRight, P::kSideLeft, P::kSideRight}), {}},
    {"a channel without a position", Layout({P::kFrontLeft, P::kNone}),
     Layout({P::kFrontRight, P::kFrontLeft}), {}},
    {"another count", kQuad, k51, {}},
};

TEST(ChannelMix, ReorderTable) {
  for (const ReorderCase& c : kReorders) {
    SCOPED_TRACE(c.name);
    const std::optional<ChannelMix> mix = ChannelMix::Reorder(c.from, c.device);
    if (c.lands_on.empty()) {
      EXPECT_FALSE(mix.has_value());
      continue;
    }
    ASSERT_TRUE(mix.has_value());
    // One frame whose channel i holds i + 1 arrives with each value on its
    // device channel.
    std::vector<float> in(c.from.channels), out(c.device.channels, -1);
    for (int i = 0; i < c.from.channels; ++i) in[i] = static_cast<float>(i + 1);
    mix->Apply(in.data(), 1, out.data());
    for (int i = 0; i < c.from.channels; ++i) {
      EXPECT_EQ(out[c.lands_on[i]], in[i]) << "sound channel " << i;
    }
  }
}

}  // namespace
