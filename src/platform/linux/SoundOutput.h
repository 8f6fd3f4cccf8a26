// Where decoded sound goes: interleaved float32 frames at the file's own
// rate and channel count, so that nothing between us and the sound server
// needs to convert them. The player thread writes and drains; the main
// thread may Abort at any time, and flushes and destroys after that thread
// has been joined.
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>

class SoundOutput {
 public:
  virtual ~SoundOutput() = default;
  // Blocks while the output's buffer is full; false when the output failed
  // (the sound server went away).
  virtual bool Write(const float* frames, std::size_t frameCount) = 0;
  // Blocks until all that was written has been played.
  virtual bool Drain() = 0;
  // From another thread, while Write or Drain may be blocked: stops the
  // sound and makes them return soon, whatever they return.
  virtual void Abort() = 0;
  // Drops what has not been played yet, so that the sound stops at once.
  virtual void Flush() = 0;
};

// The output could not be opened; what() is the sound system's own text.
class SoundOutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The desktop's sound server (PulseAudio, or PipeWire's pulse server) first,
// then ALSA's default device. Throws SoundOutputError with the sound
// server's text when neither opens.
std::unique_ptr<SoundOutput> OpenSoundOutput(int rate, int channels);
