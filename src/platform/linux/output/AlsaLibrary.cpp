#include "platform/linux/output/AlsaLibrary.h"

#include <dlfcn.h>

#include "platform/linux/output/SoundOutput.h"

namespace {

template <class Function>
void Resolve(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  if (function == nullptr) throw SoundOutputError(dlerror());
}

AlsaLibrary Load() {
  void* library = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) throw SoundOutputError(dlerror());
  // Never unloaded: ALSA keeps global configuration state for the process.
  AlsaLibrary alsa;
  Resolve(library, "snd_lib_error_set_handler", alsa.lib_error_set_handler);
  Resolve(library, "snd_strerror", alsa.strerror);
  Resolve(library, "snd_pcm_open", alsa.pcm_open);
  Resolve(library, "snd_pcm_set_params", alsa.pcm_set_params);
  Resolve(library, "snd_pcm_close", alsa.pcm_close);
  Resolve(library, "snd_pcm_writei", alsa.pcm_writei);
  Resolve(library, "snd_pcm_wait", alsa.pcm_wait);
  Resolve(library, "snd_pcm_recover", alsa.pcm_recover);
  Resolve(library, "snd_pcm_drain", alsa.pcm_drain);
  Resolve(library, "snd_pcm_state", alsa.pcm_state);
  Resolve(library, "snd_pcm_drop", alsa.pcm_drop);
  Resolve(library, "snd_pcm_prepare", alsa.pcm_prepare);
  return alsa;
}

}  // namespace

const AlsaLibrary& Alsa() {
  static const AlsaLibrary alsa = Load();
  return alsa;
}
