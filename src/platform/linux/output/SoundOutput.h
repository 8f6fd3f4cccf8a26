// Where decoded sound goes: interleaved float32 frames at the file's own
// rate and channel count, so that nothing between us and the sound server
// needs to convert them, each channel on the speaker its layout names (a
// sound system with fewer speakers mixes down). The player thread writes and drains (the main
// thread may hand over a play's first chunk without waiting, before it
// starts that thread); the main thread may Abort at any time, and flushes
// and destroys after that thread has been joined. No call waits for ever:
// an output that takes no sound for kOutputStallLimit has failed, so that a
// hidden player never hangs on a frozen server, a stream nobody plays or a
// sink that stays suspended.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

#include "platform/linux/sound/ChannelLayout.h"

// Long enough that a busy machine or a server stall (half a second and
// more is common under load) never trips it, short enough that a host
// waiting for our end is not left waiting long.
constexpr std::chrono::milliseconds kOutputStallLimit{4000};

class SoundOutput {
 public:
  virtual ~SoundOutput() = default;
  // Blocks while the output's buffer is full; false when the output failed
  // (the sound server went away, or took nothing for kOutputStallLimit).
  virtual bool Write(const float* frames, std::size_t frameCount) = 0;
  // Takes as many whole frames as fit at once, never waiting; returns how
  // many (0 when none fit, or the output has failed: a Write then says
  // why). For the main thread, which must not block: a play's first chunk.
  virtual std::size_t WriteWithoutWaiting(const float* frames, std::size_t frameCount) = 0;
  // Blocks until all that was written has been played, at most for what
  // was still buffered plus kOutputStallLimit; false as for Write.
  virtual bool Drain() = 0;
  // From another thread, while Write or Drain may be blocked: stops the
  // sound and makes them (and any later one) return soon, whatever they
  // return.
  virtual void Abort() = 0;
  // Drops what has not been played yet, so that the sound stops at once, and
  // ends an Abort: the next Write plays again. Waits for the sound server a
  // quarter of a second at most.
  virtual void Flush() = 0;
  // After Write or Drain returned false: why, in the sound system's words.
  virtual std::string FailureText() const = 0;
};

// The output could not be opened; what() is the sound system's own text.
class SoundOutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The sound system is there but did not answer or start the stream in time.
// No later module is tried: ALSA's default leads into the same server on a
// desktop, where it waited for libpulse's own half minute before it failed.
class SoundOutputUnresponsive : public SoundOutputError {
 public:
  using SoundOutputError::SoundOutputError;
};

// A module's way to the sound system, begun before the sound's format is
// known; only that module knows what is inside.
class SoundOutputConnection {
 public:
  virtual ~SoundOutputConnection() = default;
};

// One way to reach a sound device, as the list of output modules holds it.
// A module knows only this interface, never the other modules; the order in
// which they are tried is the list's business (SoundOutputModules.h).
struct SoundOutputModule {
  const char* name;
  // Throws SoundOutputError with the sound system's own text.
  std::unique_ptr<SoundOutput> (*open)(int rate, const ChannelLayout& layout);
  // Optional, for a module whose slowest step needs no format (a sound
  // server's handshake): connect_early starts that step and returns without
  // waiting for it; open_connected finishes it and opens as open would.
  // connect_early throws SoundOutputError when it cannot even start.
  std::unique_ptr<SoundOutputConnection> (*connect_early)() = nullptr;
  std::unique_ptr<SoundOutput> (*open_connected)(std::unique_ptr<SoundOutputConnection> early,
                                                 int rate, const ChannelLayout& layout) = nullptr;
};

// A head start for the first module: its connection, begun while the
// program still creates its window and opens the file.
struct EarlySoundOutput {
  const SoundOutputModule* module = nullptr;
  std::unique_ptr<SoundOutputConnection> connection;
};

// Starts the first module's connection when it has an early step; an empty
// result (no such step, or it could not start) leaves everything to
// OpenSoundOutput. Never throws.
EarlySoundOutput ConnectSoundOutputEarly(std::span<const SoundOutputModule* const> modules);

// Tries `modules` in order and returns the first output that opens; a
// module that `early` holds a connection for finishes that one. When none
// opens, throws the first module's error: the later ones are fallbacks that
// mostly fail for the same reason (a missing sound server), and the first
// one's text names that reason best.
std::unique_ptr<SoundOutput> OpenSoundOutput(std::span<const SoundOutputModule* const> modules,
                                             int rate, const ChannelLayout& layout,
                                             EarlySoundOutput early = {});
