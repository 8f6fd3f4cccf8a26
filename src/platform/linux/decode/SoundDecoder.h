// One decoder in the chain that opens a sound file (see SoundDecoderChain.h).
// A decoder knows nothing of the others: it looks at the file it is handed,
// weighs what it sees against the file's recognition (FileRecognition.h),
// and either takes it, declines it, or explains why it cannot play it.
#pragma once

#include <memory>
#include <string>

#include "platform/linux/decode/BufferedFileReader.h"
#include "platform/linux/decode/FileRecognition.h"
#include "platform/linux/decode/SoundSource.h"

// The file as the chain hands it to each decoder in turn.
struct SoundFileInput {
  // The opened regular file, positioned at its first byte. A decoder whose
  // source reads on through it moves it out; one that declines leaves it.
  std::unique_ptr<BufferedFileReader> reader;
  // The name the user gave, for a decoder that weighs a file name extension
  // among its guesses. Never to be opened: only `reader` reads the file, so
  // no library gets to treat the name as a URL or a device.
  std::string name;
  // What our own look at the file found, made once and shared by every
  // decoder that asks.
  FileRecognition recognition;
};

struct SoundDecoder {
  // Short and fixed, for tests and diagnostics ("mpg123", "sndfile", ...).
  const char* name;
  // Returns the source when the file is of this decoder's format; nullptr
  // when it is not, so that the next decoder tries; throws SoundFileError
  // with its reason when it recognised the file but cannot play it.
  std::unique_ptr<SoundSource> (*open)(SoundFileInput& file);
};
