#include "platform/linux/decode/MpegAudioStart.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int kId3HeaderBytes = 10;
constexpr std::uint8_t kId3FooterFlag = 0x10;

// An ID3v2 header's tag size: four 7-bit bytes, the high bit of each clear.
bool Id3TagBytes(const std::uint8_t header[kId3HeaderBytes], std::int64_t& bytes) {
  if (std::memcmp(header, "ID3", 3) != 0 || header[3] == 0xFF || header[4] == 0xFF) return false;
  std::int64_t size = 0;
  for (int i = 6; i < 10; ++i) {
    if (header[i] & 0x80) return false;
    size = (size << 7) | header[i];
  }
  bytes = kId3HeaderBytes + size + ((header[5] & kId3FooterFlag) ? kId3HeaderBytes : 0);
  return true;
}

// Reads up to `count` bytes at `offset`, zeros where the file has none;
// returns how many the file had.
std::int64_t ReadAt(BufferedFileReader& reader, std::int64_t offset, std::uint8_t* bytes,
                    int count) {
  std::memset(bytes, 0, static_cast<std::size_t>(count));
  if (reader.Seek(offset, SEEK_SET) != offset) return 0;
  return reader.Read(bytes, count);
}

// The tags that may follow a stream's last frame.
bool StartsATag(const std::uint8_t bytes[8]) {
  return std::memcmp(bytes, "TAG", 3) == 0 || std::memcmp(bytes, "ID3", 3) == 0 ||
         std::memcmp(bytes, "APETAGEX", 8) == 0 || std::memcmp(bytes, "LYRICSBE", 8) == 0;
}

// Whether a stream starts with the frame whose header is at `offset`: its
// successors' headers sit where each frame's size says, of the same stream.
bool FramesFollowEachOther(BufferedFileReader& reader, std::int64_t offset,
                           const std::uint8_t first[4]) {
  const auto header = ReadMpegFrameHeader(first);
  if (!header || header->FrameBytes() == 0) return false;
  std::int64_t next = offset + header->FrameBytes();
  for (int headers = 1; headers < kMpegFramesInARow; ++headers) {
    std::uint8_t bytes[8];
    const std::int64_t got = ReadAt(reader, next, bytes, sizeof bytes);
    // A short stream: its last frame ends the file, or a tag follows it.
    if (next == reader.Size() || StartsATag(bytes)) return headers >= 2;
    if (got < 4 || !SameMpegStream(first, bytes)) return false;
    const auto following = ReadMpegFrameHeader(bytes);
    if (!following || following->FrameBytes() == 0) return false;
    next += following->FrameBytes();
  }
  return true;
}

// Where the run of zero bytes at `offset` ends (`offset` itself when there
// is none).
std::int64_t SkipZeros(BufferedFileReader& reader, std::int64_t offset) {
  std::uint8_t block[4096];
  for (;;) {
    const std::int64_t got = ReadAt(reader, offset, block, sizeof block);
    std::int64_t i = 0;
    while (i < got && block[i] == 0) ++i;
    offset += i;
    if (i < got || got < static_cast<std::int64_t>(sizeof block)) return offset;
  }
}

}  // namespace

std::optional<MpegAudioStart> FindMpegAudioAfterJunk(BufferedFileReader& reader) {
  constexpr std::int64_t kBlockBytes = 64 * 1024;
  // Read past the reader's buffer, in blocks; each overlaps the next by a
  // header's length less one byte, so a header across their border is seen
  // whole.
  std::vector<std::uint8_t> block(kBlockBytes + 3);
  for (std::int64_t base = 0; base < reader.Size(); base += kBlockBytes) {
    const std::int64_t got = ReadAt(reader, base, block.data(), static_cast<int>(block.size()));
    for (std::int64_t i = 0; i + 4 <= got && i < kBlockBytes; ++i) {
      const void* sync = std::memchr(block.data() + i, 0xFF, static_cast<std::size_t>(got - 3 - i));
      if (sync == nullptr) break;
      i = static_cast<const std::uint8_t*>(sync) - block.data();
      const std::uint8_t* at = block.data() + i;
      if (i >= kBlockBytes || !ReadMpegFrameHeader(at)) continue;
      const std::uint8_t first[4] = {at[0], at[1], at[2], at[3]};
      if (FramesFollowEachOther(reader, base + i, first))
        return MpegAudioStart{base + i, *ReadMpegFrameHeader(first), false, false};
    }
  }
  return std::nullopt;
}

std::optional<MpegAudioStart> FindMpegAudioStart(BufferedFileReader& reader) {
  std::uint8_t head[kId3HeaderBytes];
  std::int64_t offset = 0;
  // Taggers sometimes stack several tags in front of the first frame.
  std::int64_t head_bytes;
  for (;;) {
    head_bytes = ReadAt(reader, offset, head, sizeof head);
    std::int64_t tag_bytes;
    if (!Id3TagBytes(head, tag_bytes)) break;
    offset += tag_bytes;
  }
  bool behind_zeros = false;
  if (head_bytes >= 1 && head[0] == 0) {
    offset = SkipZeros(reader, offset);
    head_bytes = ReadAt(reader, offset, head, sizeof head);
    behind_zeros = true;
  }
  if (head_bytes < 4) return std::nullopt;
  const auto header = ReadMpegFrameHeader(head);
  if (!header) return std::nullopt;
  // Zeros are junk like any other: the frame behind them must prove itself.
  if (behind_zeros && !FramesFollowEachOther(reader, offset, head)) return std::nullopt;

  MpegAudioStart start{offset, *header, false, behind_zeros};
  if (const int frame_bytes = header->FrameBytes(); frame_bytes > 0) {
    const std::int64_t next = offset + frame_bytes;
    std::uint8_t after[8];
    ReadAt(reader, next, after, sizeof after);
    // Fewer bytes than a header hold no frame: a stray byte or a lone sync
    // word after the last frame, which libmpg123 cannot check the first
    // frame against either.
    start.single_frame = reader.Size() - next < kMpegFrameHeaderBytes || StartsATag(after);
  }
  return start;
}
