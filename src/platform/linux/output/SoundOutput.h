// Where decoded sound goes: interleaved float32 frames at the file's own
// rate and channel count, so that nothing between us and the sound server
// needs to convert them. The player thread writes and drains; the main
// thread may Abort at any time, and flushes and destroys after that thread
// has been joined.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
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

// One way to reach a sound device, as the list of output modules holds it.
// A module knows only this interface, never the other modules; the order in
// which they are tried is the list's business (SoundOutputModules.h).
struct SoundOutputModule {
  const char* name;
  // Throws SoundOutputError with the sound system's own text.
  std::unique_ptr<SoundOutput> (*open)(int rate, int channels);
};

// Tries `modules` in order and returns the first output that opens. When
// none does, throws the first module's error: the later ones are fallbacks
// that mostly fail for the same reason (a missing sound server), and the
// first one's text names that reason best.
std::unique_ptr<SoundOutput> OpenSoundOutput(std::span<const SoundOutputModule* const> modules,
                                             int rate, int channels);
