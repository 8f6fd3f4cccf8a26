// Which of the player's decoders a sound-file fuzz target drives. The
// decoders linked into the player and those it loads on demand are fuzzed
// by separate targets: one MIDI open loads a General MIDI sound font (about
// five seconds under the sanitizers), and in one target with the rest it
// left the fast decoders a few dozen executions a minute instead of
// thousands. Each decoder still decides by the file's contents alone, as in
// the player's own chain.
#pragma once

#include <span>

#include "platform/linux/decode/SoundDecoder.h"

std::span<const SoundDecoder> FuzzedDecoders();
