// Where a file's MPEG audio starts, told by its contents: a frame header
// right at the start or right after the ID3v2 tags that lead it, or after
// a run of zero bytes there (padding beyond a tag, the gap a recovered file
// or a disk image leaves) when frames follow one another from it. File name
// extensions do not count: a host's ".mp3" may hold anything, and a WAV
// that wraps MPEG frames starts with RIFF and stays with the WAV reader.
//
// Every look is bounded: nothing here reads further into a file than
// kRecognitionBytes past its leading tags, whatever the file's size.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/linux/decode/BufferedFileReader.h"
#include "platform/linux/decode/MpegFrameHeader.h"

// How far past its leading ID3v2 tags a file is read to recognise it. The
// tags themselves are stepped over by their stated size, not read, so a
// tag with a cover picture of any size costs nothing. What has to fit below
// the bound is what may lie between them and the first frame: the zeros of
// a recovered file or a disk image, the padding of a tagger, the picture of
// a tag whose size field lies (taggers that wrote ID3v2.4 sizes without
// their 7-bit bytes), a few MB at the most. 16 MiB holds that with room to
// spare; FFmpeg's own probe reads 1 MiB and libmpg123 resyncs over 1 KiB.
// Beyond it, a file nothing recognised is refused after the same work
// whether it is 20 MB or 2 TB.
inline constexpr std::int64_t kRecognitionBytes = 16 * 1024 * 1024;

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

// What leads a file's contents, found once per open and shared by every
// look that follows.
struct FileLead {
  std::int64_t tags_end = 0;   // past the ID3v2 tags at the start (0 when none)
  std::int64_t zeros_end = 0;  // past the zero bytes that follow them, within the bound
};
FileLead ReadFileLead(BufferedFileReader& reader);

// The stream that starts where the lead ends; none when the file is no
// MPEG audio there. Leaves the reader's position anywhere.
std::optional<MpegAudioStart> FindMpegAudioStart(BufferedFileReader& reader, const FileLead& lead);

// For a file that starts with junk (a damaged download, a stream dump cut
// in the middle): the first place within the bound where frame headers
// follow one another at their own frame lengths, kMpegFramesInARow of them
// or as many as there are until the file ends or a tag follows (at least
// two). A frame header alone is no evidence: in random bytes one of every
// few thousand positions looks like one, and libmpg123 or FFmpeg would
// decode the junk behind it as full-scale noise; four in a row at their
// predicted offsets happen by chance about once in 10^19 positions. Free
// format frames, whose size is not in the header, are not found this way.
// Leaves the reader's position anywhere.
inline constexpr int kMpegFramesInARow = 4;
std::optional<MpegAudioStart> FindMpegAudioAfterJunk(BufferedFileReader& reader,
                                                     const FileLead& lead);

// The same for raw AAC in ADTS frames, whose headers also state their
// lengths: where such frames follow one another (kMpegFramesInARow of
// them, or three that end the file). FFmpeg reads them; its probe counts
// them only from where it starts reading, and junk in front of a short
// stream leaves it guessing.
std::optional<std::int64_t> FindAdtsAfterJunk(BufferedFileReader& reader, const FileLead& lead);

// Raw frames whose headers state their lengths, as FFmpeg's raw demuxers
// read them: AAC in ADTS frames, and AC-3 or E-AC-3 sync frames.
enum class RawFrames { kAdts, kAc3 };

// Whether frames of that kind follow one another from where the file's
// ID3v2 tags end (its first byte when it has none): kMpegFramesInARow of
// them, or three that end the file. Leaves the reader's position anywhere.
bool RawFramesAtStart(BufferedFileReader& reader, const FileLead& lead, RawFrames kind);
