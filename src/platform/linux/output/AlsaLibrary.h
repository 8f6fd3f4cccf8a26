// libasound, loaded only when the ALSA fallback is actually tried. Linked
// in, it was mapped and relocated in every run for nothing (about 280 KiB
// of resident memory) on desktops, where the pulse server plays.
#pragma once

#include <alsa/asoundlib.h>

#include "platform/linux/loader/OnDemandLibrary.h"

struct AlsaLibrary {
  decltype(&snd_lib_error_set_handler) lib_error_set_handler;
  decltype(&snd_strerror) strerror;
  decltype(&snd_pcm_open) pcm_open;
  decltype(&snd_pcm_set_params) pcm_set_params;
  decltype(&snd_pcm_close) pcm_close;
  decltype(&snd_pcm_writei) pcm_writei;
  decltype(&snd_pcm_wait) pcm_wait;
  decltype(&snd_pcm_recover) pcm_recover;
  decltype(&snd_pcm_drain) pcm_drain;
  decltype(&snd_pcm_state) pcm_state;
  decltype(&snd_pcm_drop) pcm_drop;
  decltype(&snd_pcm_prepare) pcm_prepare;
  decltype(&snd_pcm_get_chmap) pcm_get_chmap;
  decltype(&snd_pcm_set_chmap) pcm_set_chmap;
};

// The library's functions, loaded on the first call and kept; throws
// SoundOutputError saying what is missing when libasound cannot be used
// (not installed, or incomplete; the soname comes from the build, see
// cmake/OnDemandLibraries.cmake, and its version is not asked: see
// OnDemandLibrary.h).
const AlsaLibrary& Alsa();
