// A sound file opened for reading with libsndfile (WAV, FLAC, Ogg Vorbis,
// Opus, MP3 and the rest it knows), decoded to interleaved float frames at
// the file's own rate and channel count. Knows nothing of sound output, so a
// fuzzer can drive it on arbitrary file contents.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "BufferedFileReader.h"

class SoundFileSource {
 public:
  // Opens `path` as a file and nothing else (no URL, no command); refuses
  // anything that is not a regular file. Throws SoundFileError with the
  // decoder's text.
  static std::unique_ptr<SoundFileSource> Open(const std::string& path);
  ~SoundFileSource();
  SoundFileSource(const SoundFileSource&) = delete;
  SoundFileSource& operator=(const SoundFileSource&) = delete;

  int Rate() const { return info_.samplerate; }
  int Channels() const { return info_.channels; }
  std::int64_t Frames() const { return info_.frames; }

  // Moves to `frame` (0 <= frame < Frames()); false when the decoder cannot
  // get there.
  bool Seek(std::int64_t frame);
  // Reads up to `frames` frames into `buffer` (room for frames * Channels()
  // floats); returns how many it read, 0 at the end or on a decoding error.
  std::int64_t Read(float* buffer, std::int64_t frames);

 private:
  SoundFileSource(SNDFILE* file, const SF_INFO& info, std::unique_ptr<BufferedFileReader> reader)
      : reader_(std::move(reader)), file_(file), info_(info) {}
  std::unique_ptr<BufferedFileReader> reader_;  // outlives file_, which reads through it
  SNDFILE* file_;
  SF_INFO info_;
};

class SoundFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
