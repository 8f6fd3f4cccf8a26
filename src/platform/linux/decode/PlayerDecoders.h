// The decoders the player tries, in order: the only place that knows every
// decoder, as output/SoundOutputModules is for the outputs. A fuzzer or a
// test hands OpenSoundSource a list of its own instead.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "platform/linux/decode/SoundDecoder.h"

// The specialised and cheap ones first, those loaded on demand after them,
// so that the common files never load them, and last the MPEG audio that
// our own scan finds behind junk (FileRecognition.h: FFmpeg's guesses yield
// to it, its signatures do not).
std::span<const SoundDecoder> PlayerDecoders();

// The files the decoders read beside the sound file itself (the General
// MIDI sound font), as found now: what a confined reader must be let read.
std::vector<std::string> FilesTheDecodersRead();
