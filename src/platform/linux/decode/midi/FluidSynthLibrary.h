// libfluidsynth, loaded only when a MIDI file is played: it and the
// libraries it pulls along (glib, libsndfile's codecs, the sound servers'
// clients) would otherwise be mapped and relocated in every run.
//
// The library opened is the one the headers describe (its soname comes from
// the build, see cmake/OnDemandLibraries.cmake); its version is not asked
// (see OnDemandLibrary.h: its functions work on handles it keeps opaque).
//
// Threads: FluidSynth() may be called from any thread; the table it returns
// is never changed afterwards.
#pragma once

#include <fluidsynth.h>

#include "platform/linux/loader/OnDemandLibrary.h"

struct FluidSynthLibrary {
  decltype(&fluid_set_log_function) set_log_function;
  decltype(&new_fluid_settings) new_settings;
  decltype(&delete_fluid_settings) delete_settings;
  decltype(&fluid_settings_setint) settings_setint;
  decltype(&fluid_settings_setnum) settings_setnum;
  decltype(&fluid_settings_setstr) settings_setstr;
  decltype(&new_fluid_synth) new_synth;
  decltype(&delete_fluid_synth) delete_synth;
  decltype(&fluid_synth_sfload) synth_sfload;
  decltype(&fluid_synth_write_float) synth_write_float;
  decltype(&new_fluid_player) new_player;
  decltype(&delete_fluid_player) delete_player;
  decltype(&fluid_player_add_mem) player_add_mem;
  decltype(&fluid_player_play) player_play;
  decltype(&fluid_player_get_status) player_get_status;
  decltype(&fluid_player_get_current_tick) player_get_current_tick;
  decltype(&fluid_player_get_total_ticks) player_get_total_ticks;
  // Not FluidSynth's: whether it has run out of memory since the last call
  // (its calls answer FLUID_FAILED either way, and only its log, or a fault
  // of the kind below, tells). Null in a table made without the library.
  bool (*ran_out_of_memory)() = nullptr;
};

// Not every allocation in FluidSynth (its lists) or GLib is checked: where
// memory runs out at one of those the process dies of a fault or an abort.
// It runs in the decoder process (sandbox/DecoderChild.h), whose end says
// whether its memory ran out.
//
// The library's functions, loaded on the first call and kept, with every
// level of its logging (and GLib's, which its sound font loader writes to)
// kept from standard error, which belongs to the player's error report; or
// why it cannot be used.
const LoadedTable<FluidSynthLibrary>& FluidSynth();

// The package that holds the library on the build system (empty when
// unknown), for the text that says what is missing.
const char* FluidSynthPackage();
