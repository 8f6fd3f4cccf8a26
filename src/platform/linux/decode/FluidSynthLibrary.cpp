/*
 * Opens the synthesizer library by its soname and fills a table of its functions, all or nothing.
 * FluidSynth() runs Load through a static, so the logging is already silenced when a caller first
 * sees the table, and later calls get the same pointer.
 */
#include "platform/linux/decode/FluidSynthLibrary.h"

#include <dlfcn.h>

#include <optional>

#include "platform/linux/decode/OnDemandLibrary.h"

namespace {

// The soname of the version the headers describe (Debian 12's 2.3).
constexpr const char* kFluidSynth = "libfluidsynth.so.3";

template <class Function>
bool Resolve(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

void DiscardLogLine(int, const char*, void*) {}

std::optional<FluidSynthLibrary> Load() {
  // Never closed: the library keeps global state (its log handlers, its
  // sound font loaders) for the rest of the process.
  void* library = OpenOnDemandLibrary(kFluidSynth);
  if (library == nullptr) return std::nullopt;
  FluidSynthLibrary fluid;
  // The chain stops at the first missing symbol and leaves the later pointers unset, which is why
  // an incomplete table is dropped whole. A field added to the struct needs its line here, or it
  // would be called uninitialised.
  const bool complete =
      Resolve(library, "fluid_set_log_function", fluid.set_log_function) &&
      Resolve(library, "new_fluid_settings", fluid.new_settings) &&
      Resolve(library, "delete_fluid_settings", fluid.delete_settings) &&
      Resolve(library, "fluid_settings_setint", fluid.settings_setint) &&
      Resolve(library, "fluid_settings_setnum", fluid.settings_setnum) &&
      Resolve(library, "fluid_settings_setstr", fluid.settings_setstr) &&
      Resolve(library, "new_fluid_synth", fluid.new_synth) &&
      Resolve(library, "delete_fluid_synth", fluid.delete_synth) &&
      Resolve(library, "fluid_synth_sfload", fluid.synth_sfload) &&
      Resolve(library, "fluid_synth_write_float", fluid.synth_write_float) &&
      Resolve(library, "new_fluid_player", fluid.new_player) &&
      Resolve(library, "delete_fluid_player", fluid.delete_player) &&
      Resolve(library, "fluid_player_add_mem", fluid.player_add_mem) &&
      Resolve(library, "fluid_player_play", fluid.player_play) &&
      Resolve(library, "fluid_player_get_status", fluid.player_get_status) &&
      Resolve(library, "fluid_player_get_current_tick", fluid.player_get_current_tick) &&
      Resolve(library, "fluid_player_get_total_ticks", fluid.player_get_total_ticks);
  if (!complete) return std::nullopt;
  // FluidSynth keeps a handler per level, so each is replaced; LAST_LOG_LEVEL is one past the last
  // level.
  for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level) {
    fluid.set_log_function(level, DiscardLogLine, nullptr);
  }
  return fluid;
}

}  // namespace

const FluidSynthLibrary* FluidSynth() {
  // An empty result is kept, but if Load throws, the static stays uninitialised and the next call
  // tries again.
  static const std::optional<FluidSynthLibrary> library = Load();
  return library ? &*library : nullptr;
}
