#include "platform/linux/decode/FfmpegDecoder.h"

#include "platform/linux/decode/FfmpegAudioStream.h"
#include "platform/linux/decode/FfmpegSource.h"

std::unique_ptr<SoundSource> OpenWithFfmpeg(SoundFileInput& file) {
  const FfmpegLibrary* av = Ffmpeg();
  if (av == nullptr) return nullptr;
  FfmpegAudioStream::Verdict verdict;
  auto stream = FfmpegAudioStream::Open(*av, *file.reader, verdict);
  switch (verdict) {
    case FfmpegAudioStream::Verdict::kOpened:
      return FfmpegSource::Start(*av, file.reader, std::move(stream));
    case FfmpegAudioStream::Verdict::kNoAudio:
      throw SoundFileError("The file holds no audio stream.");
    case FfmpegAudioStream::Verdict::kNoDecoder:
      throw SoundFileError("The file's audio is in a format no installed decoder plays.");
    case FfmpegAudioStream::Verdict::kNotMine:
      break;
  }
  return nullptr;
}
