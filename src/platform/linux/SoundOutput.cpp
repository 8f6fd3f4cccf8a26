#include "SoundOutput.h"

#include "AlsaOutput.h"
#include "PulseOutput.h"

std::unique_ptr<SoundOutput> OpenSoundOutput(int rate, int channels) {
  try {
    return PulseOutputOpen(rate, channels);
  } catch (const SoundOutputError& pulse_error) {
    try {
      return AlsaOutputOpen(rate, channels);
    } catch (const SoundOutputError&) {
      // On a machine without a sound server ALSA's default usually leads to
      // the same missing server; the server's own text says more.
      throw pulse_error;
    }
  }
}
