// Opening a sound file: the path is opened as a regular file and nothing
// else, then offered to each decoder of a list in turn until one takes it.
// The list is the player's (PlayerDecoders) or, for a fuzzer or a test, any
// other.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "platform/linux/decode/SoundDecoder.h"
#include "platform/linux/decode/SoundSource.h"

// The text when no decoder recognised the file.
inline constexpr const char* kFormatNotRecognisedText = "Format not recognised.";

// Throws SoundFileError when the path is no readable regular file, or when
// no decoder takes the file: with the reason of the first decoder that
// recognised it but could not play it, else kFormatNotRecognisedText.
std::unique_ptr<SoundSource> OpenSoundSource(const std::string& path,
                                             std::span<const SoundDecoder> decoders);

// The player's decoders in the order they are tried: the specialised and
// cheap ones first, those loaded on demand after them, so that the common
// files never load them, and last the search for MPEG audio behind junk,
// which reads a file nobody recognised to its end.
std::span<const SoundDecoder> PlayerDecoders();
