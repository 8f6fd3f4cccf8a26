// Where a file's MPEG audio starts, told by its contents: a frame header
// right at the start or right after the ID3v2 tags that lead it. File name
// extensions do not count: a host's ".mp3" may hold anything, and a WAV
// that wraps MPEG frames starts with RIFF and stays with the WAV reader.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/linux/decode/BufferedFileReader.h"
#include "platform/linux/decode/MpegFrameHeader.h"

struct MpegAudioStart {
  std::int64_t offset = 0;  // of the first frame
  MpegFrameHeader first;
  // The first frame is the whole stream: it ends at the end of the file,
  // fewer bytes than a frame header before it, or where a tag follows
  // (ID3v1 or v2, APE, Lyrics3).
  bool single_frame = false;
};

// Reads from the start of the file and leaves the position anywhere; none
// when the file is no MPEG audio.
std::optional<MpegAudioStart> FindMpegAudioStart(BufferedFileReader& reader);
