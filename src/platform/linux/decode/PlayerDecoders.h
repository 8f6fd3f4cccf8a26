// The decoders the player tries, in order: the only place that knows every
// decoder, as output/SoundOutputModules is for the outputs. A fuzzer or a
// test hands OpenSoundSource a list of its own instead.
#pragma once

#include <span>

#include "platform/linux/decode/SoundDecoder.h"

// The specialised and cheap ones first, those loaded on demand last, so
// that the common files never load them.
std::span<const SoundDecoder> PlayerDecoders();
