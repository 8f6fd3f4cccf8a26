// How a sound's channels become a device's when the device places them
// otherwise than the file does: a matrix of gains, one row a device
// channel. The pulse server does this for its clients; the ALSA fallback
// does it here, so that a 5.1 file on a stereo device sounds as it does
// through the server, and a device whose channels come in another order
// gets each of them where it belongs.
//
// Threads: made on the main thread at the open, applied on whichever
// thread writes; never changed after it is made.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "platform/linux/sound/ChannelLayout.h"

class ChannelMix {
 public:
  // The mix of `from` for a device of `deviceChannels` (1 or 2), with the
  // coefficients of ITU-R BS.775 (centre and surrounds at -3 dB into their
  // side's front, the LFE left out), scaled as one so that no sum of
  // full-scale channels can clip; a mono sound plays on both speakers. A
  // sound with no positions at all keeps its first channels.
  static ChannelMix Downmix(const ChannelLayout& from, int deviceChannels);
  // The same channels in the device's order; none when the device lacks a
  // position of the sound's (or has it twice), or when the orders agree.
  static std::optional<ChannelMix> Reorder(const ChannelLayout& from,
                                           const ChannelLayout& device);

  int InputChannels() const { return inputs_; }
  int OutputChannels() const { return outputs_; }
  float Gain(int output, int input) const {
    return gains_[static_cast<std::size_t>(output * inputs_ + input)];
  }
  // `frames` frames of InputChannels() floats from `in` as OutputChannels()
  // floats each into `out`.
  void Apply(const float* in, std::size_t frames, float* out) const;

 private:
  ChannelMix(int inputs, int outputs)
      : inputs_(inputs), outputs_(outputs),
        gains_(static_cast<std::size_t>(inputs * outputs), 0.0f) {}
  float& At(int output, int input) { return gains_[static_cast<std::size_t>(output * inputs_ + input)]; }

  int inputs_;
  int outputs_;
  std::vector<float> gains_;
};
