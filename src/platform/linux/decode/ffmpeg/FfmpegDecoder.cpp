#include "platform/linux/decode/ffmpeg/FfmpegDecoder.h"

#include <cctype>
#include <string>

#include "platform/linux/decode/ffmpeg/FfmpegAudioStream.h"
#include "platform/linux/decode/ffmpeg/FfmpegSource.h"

namespace {

// The container as users know it, for the reports of a damaged file: the
// demuxer's short name, which for most is the file's own kind ("asf",
// "avi", "flv"), spelled as such names are written.
std::string ContainerName(const std::string& demuxer) {
  if (demuxer == "mov") return "MP4";  // also M4A, M4B, 3GP and QuickTime
  if (demuxer == "matroska") return "Matroska";
  std::string name = demuxer;
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

}  // namespace

std::unique_ptr<SoundSource> OpenWithFfmpeg(SoundFileInput& file) {
  const LoadedTable<FfmpegLibrary>& loaded = Ffmpeg();
  if (!loaded.ok()) {
    // Last in the chain: nobody recognised the file, and the one decoder
    // that might have is not there. Say so rather than blame the file.
    throw SoundFileError("Format not recognised (other formats need FFmpeg: " +
                         WhatIsMissing(loaded.failure, FfmpegPackage(loaded.failure.soname)) +
                         ").");
  }
  const FfmpegLibrary& av = loaded.table;
  FfmpegAudioStream::Verdict verdict;
  std::string container;
  auto stream = FfmpegAudioStream::Open(av, *file.reader, verdict, &container, &file.recognition);
  // Raw AAC behind junk: FFmpeg's probe counts its frames only from where
  // it starts reading, and a short stream behind junk leaves it guessing.
  // Where our own scan found the frames (and no MPEG stream, which takes
  // precedence), FFmpeg reads from the first of them.
  if (verdict == FfmpegAudioStream::Verdict::kNotMine && !file.recognition.MpegAnywhere(*file.reader)) {
    if (const auto& adts = file.recognition.AdtsAnywhere(*file.reader); adts && *adts > 0)
      stream = FfmpegAudioStream::Open(av, *file.reader, verdict, &container, nullptr, *adts);
  }
  switch (verdict) {
    case FfmpegAudioStream::Verdict::kOpened:
      if (auto source = FfmpegSource::Start(av, file.reader, std::move(stream))) return source;
      // An audio stream, but not one frame of it decodes: a header without
      // its data (a cut download, an empty audio box).
      throw SoundFileError("The " + ContainerName(container) +
                           " file holds no sound that can be decoded.");
    case FfmpegAudioStream::Verdict::kNoAudio:
      throw SoundFileError("The file holds no audio stream.");
    case FfmpegAudioStream::Verdict::kNoDecoder:
      throw SoundFileError("The file's audio is in a format no installed decoder plays.");
    case FfmpegAudioStream::Verdict::kDamaged:
      throw SoundFileError("The " + ContainerName(container) + " file is damaged.");
    case FfmpegAudioStream::Verdict::kNotMine:
      break;
  }
  return nullptr;
}
