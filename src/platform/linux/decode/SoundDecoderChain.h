// Opening a sound file: the path is opened as a regular file and nothing
// else, then offered to each decoder of a list in turn until one takes it.
// The list is the player's (PlayerDecoders.h) or, for a fuzzer or a test,
// any other.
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
