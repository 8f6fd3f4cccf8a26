// Which speaker each channel of a sound belongs on, as the decoder learnt
// it from the file (or from the order its format defines), so that the
// output can tell the sound system: without it a server takes its own
// default order and puts a 5.1 file's channels on the wrong speakers.
//
// Plain data with no pointer inside: it is copied as it is, also between
// processes (a decoder in another process sends it along with the rate).
#pragma once

#include <cstdint>
#include <type_traits>

// The speakers a file can name. Their order is the order of the bits of a
// WAVE_FORMAT_EXTENSIBLE channel mask (which FFmpeg's native layouts share),
// from kFrontLeft on; none of the values is ever renumbered.
enum class ChannelPosition : std::uint8_t {
  kNone = 0,  // a channel with no speaker of its own (an auxiliary one)
  kMono = 1,  // the one channel of a mono sound, for every speaker
  kFrontLeft = 2,
  kFrontRight,
  kFrontCenter,
  kLowFrequency,
  kBackLeft,
  kBackRight,
  kFrontLeftOfCenter,
  kFrontRightOfCenter,
  kBackCenter,
  kSideLeft,
  kSideRight,
  kTopCenter,
  kTopFrontLeft,
  kTopFrontCenter,
  kTopFrontRight,
  kTopBackLeft,
  kTopBackCenter,
  kTopBackRight,
};
// The last position there is: a byte past it names no speaker.
inline constexpr ChannelPosition kLastChannelPosition = ChannelPosition::kTopBackRight;

struct ChannelLayout {
  // As many channels as a sound server places (PulseAudio's limit); any
  // further channel of a sound has no position.
  static constexpr int kMaxPositioned = 32;

  std::uint16_t channels = 0;  // as many as the sound has, > 0 in a source's layout
  ChannelPosition positions[kMaxPositioned] = {};

  // kNone past the last positioned channel.
  ChannelPosition At(int channel) const {
    return channel >= 0 && channel < kMaxPositioned && channel < channels ? positions[channel]
                                                                          : ChannelPosition::kNone;
  }
  bool operator==(const ChannelLayout&) const = default;
};
static_assert(std::is_trivially_copyable_v<ChannelLayout>);
static_assert(sizeof(ChannelPosition) == 1);

// Whether the sound's channels can be put on speakers at all: no more of
// them than a sound system places, and at least one with a position. A
// sound without (a header's count past what any format lays out) is
// refused rather than mixed by guesswork, where a lying header's bytes
// would play as noise.
bool HasSpeakerLayout(const ChannelLayout& layout);

// The layouts that formats define, for files that state none of their own.

// WAVE_FORMAT_EXTENSIBLE's mask (bit 0 front left, as in the file): one
// position a set bit, lowest first; channels beyond the mask's bits have
// none. A mask of 0 (or one naming no channel we know) gives
// DefaultChannelLayout. One channel alone is kMono, whatever its bit says.
ChannelLayout ChannelLayoutFromWaveMask(int channels, std::uint64_t mask);
// The speaker of one bit of that mask (0 is front left); kNone for a bit
// past those we know, or a negative one.
ChannelPosition WaveMaskBitPosition(int bit);
// The order WAVE, FLAC and FFmpeg take for a count of channels that comes
// without positions: mono, stereo, 3.0 (L R C), quad, 5.0, 5.1, 6.1, 7.1.
ChannelLayout DefaultChannelLayout(int channels);
// The order Vorbis defines (which Opus's mapping family 1 shares): up to
// 8 channels, with the centre between the fronts and the LFE last.
ChannelLayout VorbisChannelLayout(int channels);
