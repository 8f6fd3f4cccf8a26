// Which decoders the player tries, in which order. Each decides by the
// file's contents alone, so the order only settles files that two of them
// could read.
#include "platform/linux/decode/Mpg123Decoder.h"
#include "platform/linux/decode/SndfileDecoder.h"
#include "platform/linux/decode/SoundDecoderChain.h"

std::span<const SoundDecoder> PlayerDecoders() {
  static const SoundDecoder decoders[] = {
      // MPEG audio, which libsndfile would also take but cut short.
      {"mpg123", OpenWithMpg123},
      // The PCM family, FLAC, Ogg Vorbis and Opus.
      {"sndfile", OpenWithSndfile},
  };
  return decoders;
}
