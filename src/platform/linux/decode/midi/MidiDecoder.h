// The decoder for MIDI: Standard MIDI Files (format 0, 1 and 2) and RIFF
// RMID files, recognised by their first bytes and played by FluidSynth with
// the General MIDI sound font Debian installs.
#pragma once

#include <optional>
#include <string>

#include "platform/linux/decode/SoundDecoder.h"

// Declines anything that does not start like a MIDI file; throws
// SoundFileError for a MIDI file that cannot be played (no sound font, no
// FluidSynth, a broken file).
std::unique_ptr<SoundSource> OpenWithFluidSynth(SoundFileInput& file);

// The first General MIDI sound font found where Debian's packages put one;
// none when no such package is installed.
std::optional<std::string> FindGeneralMidiSoundFont();
