// The layouts formats define, which a file that states none gets.
#include "platform/linux/sound/ChannelLayout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using P = ChannelPosition;

// Reads each channel through At() for indices 0 to channels - 1, so the result is as long as the
// channel count and a layout of no channels gives an empty vector.
std::vector<ChannelPosition> Positions(const ChannelLayout& layout) {
  std::vector<ChannelPosition> positions;
  for (int i = 0; i < layout.channels; ++i) positions.push_back(layout.At(i));
  return positions;
}

struct LayoutCase {
  const char* name;
  ChannelLayout layout;
  // One entry for each channel in stream order; a channel without a position needs its kNone
  // written out, since the comparison includes the length.
  std::vector<ChannelPosition> positions;
};

// The layouts are built during static initialization, before any test runs. Set mask bits go to
// channels from the lowest up: 0x63F is 0x3F plus bits 9 and 10, so the side pair follows the back
// pair. In 0x80000003 the third channel uses up bit 31 and stays kNone.
const LayoutCase kCases[] = {
    {"WAVE mask 5.1", ChannelLayoutFromWaveMask(6, 0x3F),
     {P::kFrontLeft, P::kFrontRight, P::kFrontCenter, P::kLowFrequency, P::kBackLeft,
      P::kBackRight}},
    {"WAVE mask 7.1", ChannelLayoutFromWaveMask(8, 0x63F),
     {P::kFrontLeft, P::kFrontRight, P::kFrontCenter, P::kLowFrequency, P::kBackLeft,
      P::kBackRight, P::kSideLeft, P::kSideRight}},
    {"WAVE mask with a bit we do not know takes its channel along",
     ChannelLayoutFromWaveMask(3, 0x80000003), {P::kFrontLeft, P::kFrontRight, P::kNone}},
    {"WAVE mask naming fewer channels than there are", ChannelLayoutFromWaveMask(4, 0x3),
     {P::kFrontLeft, P::kFrontRight, P::kNone, P::kNone}},
    {"WAVE mask of 0 is the default order", ChannelLayoutFromWaveMask(4, 0),
     {P::kFrontLeft, P::kFrontRight, P::kBackLeft, P::kBackRight}},
    {"one channel is mono, whatever its bit", ChannelLayoutFromWaveMask(1, 0x1), {P::kMono}},
    {"default 3.0", DefaultChannelLayout(3), {P::kFrontLeft, P::kFrontRight, P::kFrontCenter}},
    {"default 6.1", DefaultChannelLayout(7),
     {P::kFrontLeft, P::kFrontRight, P::kFrontCenter, P::kLowFrequency, P::kBackCenter,
      P::kSideLeft, P::kSideRight}},
    {"no default past 8 channels", DefaultChannelLayout(9), std::vector<ChannelPosition>(9)},
    {"Vorbis 3.0: the centre between the fronts", VorbisChannelLayout(3),
     {P::kFrontLeft, P::kFrontCenter, P::kFrontRight}},
    {"Vorbis 5.1: the LFE last", VorbisChannelLayout(6),
     {P::kFrontLeft, P::kFrontCenter, P::kFrontRight, P::kBackLeft, P::kBackRight,
      P::kLowFrequency}},
    {"Vorbis 7.1", VorbisChannelLayout(8),
     {P::kFrontLeft, P::kFrontCenter, P::kFrontRight, P::kSideLeft, P::kSideRight, P::kBackLeft,
      P::kBackRight, P::kLowFrequency}},
    {"Vorbis quad is the WAVE one", VorbisChannelLayout(4),
     {P::kFrontLeft, P::kFrontRight, P::kBackLeft, P::kBackRight}},
};

TEST(ChannelLayout, FormatsTable) {
  for (const LayoutCase& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Positions(c.layout), c.positions);
  }
}

TEST(ChannelLayout, ChannelsPastThoseWithPositions) {
  // All 64 bits are set, but only the lowest 18 yield positions: channel 17 gets the last one, and
  // channels 18 to 39 get kNone while still counting as channels.
  const ChannelLayout layout = ChannelLayoutFromWaveMask(40, ~std::uint64_t{0});
  EXPECT_EQ(layout.channels, 40);
  EXPECT_EQ(layout.At(0), P::kFrontLeft);
  EXPECT_EQ(layout.At(17), P::kTopBackRight);
  EXPECT_EQ(layout.At(18), P::kNone);
  EXPECT_EQ(layout.At(39), P::kNone);
}

// Which sounds have channels a speaker can be found for (the ALSA output
// mixes only those down for a device with fewer channels).
TEST(ChannelLayout, SpeakerLayoutsTable) {
  // Twelve channels are past the default orders, so none has a position until index 5 is set here.
  // That must happen before the table below, which copies the layout.
  ChannelLayout aux_and_one_placed = DefaultChannelLayout(12);
  aux_and_one_placed.positions[5] = P::kFrontCenter;
  const struct {
    const char* name;
    ChannelLayout layout;
    // One placed channel is enough, even an LFE, as mask 0x8 shows. The full-mask rows differ only
    // in their count, which pins the limit: 32 channels pass, while 33 fail despite having placed
    // channels.
    bool has_speakers;
  } rows[] = {
      {"mono", DefaultChannelLayout(1), true},
      {"5.1", DefaultChannelLayout(6), true},
      {"an LFE and a channel with no position", ChannelLayoutFromWaveMask(2, 0x8), true},
      {"12 channels with no positions", DefaultChannelLayout(12), false},
      {"12 channels, one of them placed", aux_and_one_placed, true},
      {"32 channels of a full mask", ChannelLayoutFromWaveMask(32, ~std::uint64_t{0}), true},
      {"33 channels of a full mask", ChannelLayoutFromWaveMask(33, ~std::uint64_t{0}), false},
      {"1000 channels", DefaultChannelLayout(1000), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(HasSpeakerLayout(row.layout), row.has_speakers);
  }
}

}  // namespace
