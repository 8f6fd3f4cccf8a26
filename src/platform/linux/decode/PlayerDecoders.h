// The decoders the player tries, in order: the only place that knows every
// decoder, as output/SoundOutputModules is for the outputs. A fuzzer or a
// test hands OpenSoundSource a list of its own instead.
#pragma once

#include <span>

#include "platform/linux/decode/SoundDecoder.h"

// The specialised and cheap ones first, those loaded on demand after them,
// so that the common files never load them, and last the search for MPEG
// audio behind junk, which reads a file nobody recognised to its end.
std::span<const SoundDecoder> PlayerDecoders();
