// The decoders linked into the player: what every MP3 and WAV play goes
// through, so this target gets most of the fuzzing time.
#include "FuzzedDecoders.h"
#include "platform/linux/decode/mpeg/Mpg123Decoder.h"
#include "platform/linux/decode/sndfile/SndfileDecoder.h"

std::span<const SoundDecoder> FuzzedDecoders() {
  static const SoundDecoder decoders[] = {
      {"mpg123", OpenWithMpg123},
      {"sndfile", OpenWithSndfile},
      {"mpg123-after-junk", OpenWithMpg123AfterJunk},
  };
  return decoders;
}
