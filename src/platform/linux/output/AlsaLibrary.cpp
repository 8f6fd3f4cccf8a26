/*
 * Fills one table of libasound's functions on first use and hands the same table to every caller.
 * The first failure sticks in the OnDemandLibrary, so a single check after the look-ups covers the
 * opening and all of them.
 */
#include "platform/linux/output/AlsaLibrary.h"

#include "platform/linux/output/OutputLibraryNames.h"
#include "platform/linux/output/SoundOutput.h"

namespace {

AlsaLibrary Load() {
  // Static, so a failure is remembered: after a throw the next Alsa() runs Load again, which
  // throws again without reopening the library.
  static OnDemandLibrary library(kSonameAsound);
  AlsaLibrary alsa;
  library.Resolve("snd_lib_error_set_handler", alsa.lib_error_set_handler);
  library.Resolve("snd_strerror", alsa.strerror);
  library.Resolve("snd_pcm_open", alsa.pcm_open);
  library.Resolve("snd_pcm_set_params", alsa.pcm_set_params);
  library.Resolve("snd_pcm_close", alsa.pcm_close);
  library.Resolve("snd_pcm_writei", alsa.pcm_writei);
  library.Resolve("snd_pcm_wait", alsa.pcm_wait);
  library.Resolve("snd_pcm_recover", alsa.pcm_recover);
  library.Resolve("snd_pcm_drain", alsa.pcm_drain);
  library.Resolve("snd_pcm_state", alsa.pcm_state);
  library.Resolve("snd_pcm_drop", alsa.pcm_drop);
  library.Resolve("snd_pcm_prepare", alsa.pcm_prepare);
  library.Resolve("snd_pcm_get_chmap", alsa.pcm_get_chmap);
  library.Resolve("snd_pcm_set_chmap", alsa.pcm_set_chmap);
  if (!library.Ok()) {
    throw SoundOutputError(WhatIsMissing(FirstFailure(library), kPackageAsound));
  }
  return alsa;
}

}  // namespace

const AlsaLibrary& Alsa() {
  static const AlsaLibrary alsa = Load();
  return alsa;
}
