#include "platform/linux/decode/midi/FluidSynthLibrary.h"

#include <atomic>
#include <cstring>

#include "platform/linux/decode/DecoderLibraryNames.h"

namespace {

// Set by the log function, taken by RanOutOfMemory(). FluidSynth logs from
// whichever thread runs into the failure.
std::atomic<bool> out_of_memory_logged{false};

// Nothing reaches standard error, which belongs to the player's report;
// only FluidSynth's own word for an allocation that failed is kept.
void NoteLogLine(int, const char* message, void*) {
  if (message != nullptr && std::strstr(message, "Out of memory") != nullptr) {
    out_of_memory_logged.store(true);
  }
}

bool RanOutOfMemory() { return out_of_memory_logged.exchange(false); }

// GLib's, which FluidSynth's sound font loader (libinstpatch) reports its
// failed assertions through, on standard error by default; declared here
// because the player has no GLib headers of its own to include.
using GLogFunc = void (*)(const char* domain, int level, const char* message, void* data);
using GLogSetDefaultHandler = GLogFunc (*)(GLogFunc handler, void* data);

void DiscardGLibMessage(const char*, int, const char*, void*) {}

LoadedTable<FluidSynthLibrary> Load() {
  LoadedTable<FluidSynthLibrary> loaded;
  static OnDemandLibrary library(kSonameFluidsynth);
  FluidSynthLibrary& fluid = loaded.table;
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
  if (!loaded.ok()) return loaded;
  for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level) {
    fluid.set_log_function(level, NoteLogLine, nullptr);
  }
  fluid.ran_out_of_memory = RanOutOfMemory;
  GLogSetDefaultHandler glib_set_default_handler = nullptr;
  library.ResolveOptional("g_log_set_default_handler", glib_set_default_handler);
  if (glib_set_default_handler != nullptr) glib_set_default_handler(DiscardGLibMessage, nullptr);
  return loaded;
}

}  // namespace

const LoadedTable<FluidSynthLibrary>& FluidSynth() {
  static const LoadedTable<FluidSynthLibrary> library = Load();
  return library;
}

const char* FluidSynthPackage() { return kPackageFluidsynth; }
