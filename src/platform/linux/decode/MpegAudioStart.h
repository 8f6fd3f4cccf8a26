// Where a file's MPEG audio starts, told by its contents: a frame header
// right at the start or right after the ID3v2 tags that lead it, or after
// a run of zero bytes there (padding beyond a tag, the gap a recovered file
// or a disk image leaves) when frames follow one another from it. File name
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
  // Zero bytes lie before the first frame, more than libmpg123 crosses.
  bool behind_zeros = false;
};

// Reads from the start of the file and leaves the position anywhere; none
// when the file is no MPEG audio.
std::optional<MpegAudioStart> FindMpegAudioStart(BufferedFileReader& reader);

// For a file that starts with junk (a damaged download, a stream dump cut
// in the middle): the first place, however far in, where frame headers
// follow one another at their own frame lengths, kMpegFramesInARow of them
// or as many as there are until the file ends or a tag follows (at least
// two). A frame header alone is no evidence: in random bytes one of every
// few thousand positions looks like one, and libmpg123 or FFmpeg would
// decode the junk behind it as full-scale noise; four in a row at their
// predicted offsets happen by chance about once in 10^19 positions. Free
// format frames, whose size is not in the header, are not found this way.
// Reads the whole file when it holds none; leaves the position anywhere.
inline constexpr int kMpegFramesInARow = 4;
std::optional<MpegAudioStart> FindMpegAudioAfterJunk(BufferedFileReader& reader);
