// A sound being decoded, whatever decoder reads it: interleaved float frames
// at the file's own rate and channel count, so that nothing between the
// decoder and the sound server converts them.
//
// Threads: one thread at a time. A source is opened on the main thread
// (which may also read a play's first chunk before it starts the play
// thread), sought and read on the play thread while a play runs, and
// destroyed on the main thread after that thread has been joined.
#pragma once

#include <cstdint>
#include <stdexcept>

#include "platform/linux/sound/ChannelLayout.h"

class SoundSource {
 public:
  // Frames() when only the end of decoding tells the length (a stream whose
  // header guesses it, or has no length at all): play until Read gives 0.
  static constexpr std::int64_t kUnknownLength = -1;

  virtual ~SoundSource() = default;

  virtual int Rate() const = 0;      // frames per second, > 0
  virtual int Channels() const = 0;  // > 0
  // Where each channel plays; its `channels` is Channels(). Known when the
  // source is open, and never changes.
  virtual ChannelLayout Layout() const = 0;
  // The exact number of frames, or kUnknownLength.
  virtual std::int64_t Frames() const = 0;

  // Moves so that the next Read starts with exactly frame `frame` (>= 0) of
  // the whole decode. A frame at or past the end leaves nothing to read and
  // is no failure. False when the decoder cannot get there.
  virtual bool Seek(std::int64_t frame) = 0;
  // Reads up to `frames` frames into `interleaved` (room for
  // frames * Channels() floats); returns how many it read, 0 at the end or
  // when the stream breaks off.
  virtual std::int64_t Read(float* interleaved, std::int64_t frames) = 0;
};

// A file no decoder can play; what() is the text shown to the user (the
// decoder's own reason), possibly empty when nobody gave one.
class SoundFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
