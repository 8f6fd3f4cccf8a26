// The decoders the player loads only when a file needs them: MIDI through
// FluidSynth and everything else through FFmpeg.
#include "FuzzedDecoders.h"
#include "platform/linux/decode/ffmpeg/FfmpegDecoder.h"
#include "platform/linux/decode/midi/MidiDecoder.h"

std::span<const SoundDecoder> FuzzedDecoders() {
  static const SoundDecoder decoders[] = {
      {"fluidsynth", OpenWithFluidSynth},
      {"ffmpeg", OpenWithFfmpeg},
  };
  return decoders;
}
