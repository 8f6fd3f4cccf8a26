#include "platform/linux/decode/PlayerDecoders.h"

#include "platform/linux/decode/ffmpeg/FfmpegDecoder.h"
#include "platform/linux/decode/midi/MidiDecoder.h"
#include "platform/linux/decode/mpeg/Mpg123Decoder.h"
#include "platform/linux/decode/sndfile/SndfileDecoder.h"

// Each decoder decides by the file's contents alone, so the order only
// settles files that two of them could read.
std::span<const SoundDecoder> PlayerDecoders() {
  static const SoundDecoder decoders[] = {
      // MIDI, told by its first bytes before anything is loaded for it.
      {"fluidsynth", OpenWithFluidSynth},
      // MPEG audio, which libsndfile would also take but cut short.
      {"mpg123", OpenWithMpg123},
      // The PCM family, FLAC, Ogg Vorbis and Opus.
      {"sndfile", OpenWithSndfile},
      // Everything else FFmpeg knows; last, as its libraries are loaded
      // only for the files that get this far.
      {"ffmpeg", OpenWithFfmpeg},
      // MPEG audio behind junk. After FFmpeg, so that a container whose
      // sound is MPEG audio (AVI, MP4, Matroska) is read as that container;
      // FFmpeg declines the files where it only guessed and this found a
      // stream.
      {"mpg123-after-junk", OpenWithMpg123AfterJunk},
  };
  return decoders;
}

std::vector<std::string> FilesTheDecodersRead() {
  std::vector<std::string> files;
  if (auto sound_font = FindGeneralMidiSoundFont()) files.push_back(std::move(*sound_font));
  return files;
}
