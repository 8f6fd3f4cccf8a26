#include "platform/linux/decode/FluidSynthLibrary.h"

#include "platform/linux/decode/DecoderLibraryNames.h"

namespace {

void DiscardLogLine(int, const char*, void*) {}

LoadedTable<FluidSynthLibrary> Load() {
  static OnDemandLibrary library(kSonameFluidsynth);
  LoadedTable<FluidSynthLibrary> loaded;
  FluidSynthLibrary& fluid = loaded.table;
  library.Resolve("fluid_version", fluid.version);
  if (library.Ok()) {
    int major = 0, minor = 0, micro = 0;
    fluid.version(&major, &minor, &micro);
    library.RequireMajorVersion(major, FLUIDSYNTH_VERSION_MAJOR);
  }
  library.Resolve("fluid_set_log_function", fluid.set_log_function);
  library.Resolve("new_fluid_settings", fluid.new_settings);
  library.Resolve("delete_fluid_settings", fluid.delete_settings);
  library.Resolve("fluid_settings_setint", fluid.settings_setint);
  library.Resolve("fluid_settings_setnum", fluid.settings_setnum);
  library.Resolve("fluid_settings_setstr", fluid.settings_setstr);
  library.Resolve("new_fluid_synth", fluid.new_synth);
  library.Resolve("delete_fluid_synth", fluid.delete_synth);
  library.Resolve("fluid_synth_sfload", fluid.synth_sfload);
  library.Resolve("fluid_synth_write_float", fluid.synth_write_float);
  library.Resolve("new_fluid_player", fluid.new_player);
  library.Resolve("delete_fluid_player", fluid.delete_player);
  library.Resolve("fluid_player_add_mem", fluid.player_add_mem);
  library.Resolve("fluid_player_play", fluid.player_play);
  library.Resolve("fluid_player_get_status", fluid.player_get_status);
  library.Resolve("fluid_player_get_current_tick", fluid.player_get_current_tick);
  library.Resolve("fluid_player_get_total_ticks", fluid.player_get_total_ticks);
  loaded.failure = FirstFailure(library);
  loaded.ok = library.Ok();
  if (!loaded.ok) return loaded;
  for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level) {
    fluid.set_log_function(level, DiscardLogLine, nullptr);
  }
  return loaded;
}

}  // namespace

const LoadedTable<FluidSynthLibrary>& FluidSynth() {
  static const LoadedTable<FluidSynthLibrary> library = Load();
  return library;
}

const char* FluidSynthPackage() { return kPackageFluidsynth; }
