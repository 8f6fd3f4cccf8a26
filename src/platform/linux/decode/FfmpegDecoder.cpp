#include "platform/linux/decode/FfmpegDecoder.h"

#include "platform/linux/decode/FfmpegAudioStream.h"
#include "platform/linux/decode/FfmpegSource.h"
#include "platform/linux/decode/SoundDecoderChain.h"

std::unique_ptr<SoundSource> OpenWithFfmpeg(SoundFileInput& file) {
  const LoadedTable<FfmpegLibrary>& loaded = Ffmpeg();
  if (!loaded.ok) {
    // Last in the chain: nobody recognised the file, and the one decoder
    // that might have is not there. Say so rather than blame the file.
    throw SoundFileError("Format not recognised (other formats need FFmpeg: " +
                         WhatIsMissing(loaded.failure, FfmpegPackage(loaded.failure.soname)) +
                         ").");
  }
  const FfmpegLibrary& av = loaded.table;
  FfmpegAudioStream::Verdict verdict;
  auto stream = FfmpegAudioStream::Open(av, *file.reader, verdict);
  switch (verdict) {
    case FfmpegAudioStream::Verdict::kOpened:
      return FfmpegSource::Start(av, file.reader, std::move(stream));
    case FfmpegAudioStream::Verdict::kNoAudio:
      throw SoundFileError("The file holds no audio stream.");
    case FfmpegAudioStream::Verdict::kNoDecoder:
      throw SoundFileError("The file's audio is in a format no installed decoder plays.");
    case FfmpegAudioStream::Verdict::kNotMine:
      break;
  }
  return nullptr;
}
