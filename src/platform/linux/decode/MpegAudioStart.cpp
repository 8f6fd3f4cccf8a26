#include "platform/linux/decode/MpegAudioStart.h"

#include <cstdio>
#include <cstring>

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

}  // namespace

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
  if (head_bytes < 4) return std::nullopt;
  const auto header = ReadMpegFrameHeader(head);
  if (!header) return std::nullopt;

  MpegAudioStart start{offset, *header, false};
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
