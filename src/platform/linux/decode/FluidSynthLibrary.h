// libfluidsynth, loaded only when a MIDI file is played: it and the
// libraries it pulls along (glib, libsndfile's codecs, the sound servers'
// clients) would otherwise be mapped and relocated in every run.
//
// Threads: FluidSynth() may be called from any thread; the table it returns
// is never changed afterwards.
#pragma once

#include <fluidsynth.h>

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
};

// The library's functions, loaded on the first call and kept, with every
// level of its logging silenced (standard error belongs to the player's
// error report); nullptr when libfluidsynth is not installed. Throws
// std::bad_alloc when there was no room to map it (see OnDemandLibrary.h).
const FluidSynthLibrary* FluidSynth();
