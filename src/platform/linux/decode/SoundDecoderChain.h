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

// The path opened for reading as a regular file and nothing else (a FIFO
// or a device would never end or never start); the descriptor is the
// caller's. Throws SoundFileError with the system's reason.
int OpenRegularFile(const std::string& path);

// Takes over `fd`, a regular file opened for reading, and offers it to each
// decoder in turn; `name` is the name the user gave, for the decoders that
// weigh an extension. Throws SoundFileError when no decoder takes the file:
// with the reason of the first decoder that recognised it but could not
// play it, else kFormatNotRecognisedText.
std::unique_ptr<SoundSource> OpenSoundSource(int fd, const std::string& name,
                                             std::span<const SoundDecoder> decoders);

// Both of the above in one, for the fuzzers and tests that read in-process.
std::unique_ptr<SoundSource> OpenSoundSource(const std::string& path,
                                             std::span<const SoundDecoder> decoders);
