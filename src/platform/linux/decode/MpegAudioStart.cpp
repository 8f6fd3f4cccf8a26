#include "platform/linux/decode/MpegAudioStart.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int kId3HeaderBytes = 10;
constexpr std::uint8_t kId3FooterFlag = 0x10;
// Taggers stack two or three tags at the most; a file that goes on with
// tag after tag is junk, and the search for frames behind junk takes over.
constexpr int kMostStackedTags = 16;
// What the zero skip and the search behind junk read at a time.
constexpr std::int64_t kBlockBytes = 64 * 1024;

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
                    std::int64_t count) {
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

// Where the run of zero bytes at `offset` ends, looking no further than
// `limit` (at most the file's size): a word at a time, through the reader's
// own buffer, as every open asks.
std::int64_t SkipZeros(BufferedFileReader& reader, std::int64_t offset, std::int64_t limit) {
  constexpr auto kPeekBytes = static_cast<std::int64_t>(BufferedFileReader::kBufferBytes);
  while (offset < limit) {
    const std::int64_t wanted = std::min(kPeekBytes, limit - offset);
    const std::uint8_t* bytes = reader.Peek(offset, static_cast<std::size_t>(wanted));
    if (bytes == nullptr) return offset;  // a read error: nothing more to skip
    std::int64_t i = 0;
    for (std::uint64_t word = 0; i + 8 <= wanted; i += 8) {
      std::memcpy(&word, bytes + i, sizeof word);
      if (word != 0) break;
    }
    while (i < wanted && bytes[i] == 0) ++i;
    offset += i;
    if (i < wanted) return offset;
  }
  return offset;
}

// The first offset within the bounded read behind the lead where a sync
// byte (0xFF) starts `header_bytes` for which `starts_run(at, offset,
// available)` holds; `available` bytes from `at` are in memory. Every
// search behind junk goes this way: a block at a time, memchr to the next
// sync byte, and the check only there.
template <typename StartsRun>
std::optional<std::int64_t> FindSyncedRun(BufferedFileReader& reader, const FileLead& lead,
                                          std::int64_t header_bytes, StartsRun starts_run) {
  // Tags that claim more than the file holds are junk like the rest.
  const bool tags_hold = lead.tags_end < reader.Size();
  const std::int64_t from = tags_hold ? lead.zeros_end : 0;
  const std::int64_t limit = std::min(reader.Size(), (tags_hold ? lead.tags_end : 0) + kRecognitionBytes);
  // Each block overlaps the next by a header's length less one byte, so a
  // header across their border is seen whole.
  std::vector<std::uint8_t> block(static_cast<std::size_t>(kBlockBytes + header_bytes - 1));
  const std::uint8_t* data = block.data();
  for (std::int64_t base = from; base < limit; base += kBlockBytes) {
    const std::int64_t got = ReadAt(reader, base, block.data(), static_cast<std::int64_t>(block.size()));
    const std::int64_t starts = std::min({got - header_bytes + 1, kBlockBytes, limit - base});
    for (std::int64_t i = 0; i < starts; ++i) {
      const void* sync = std::memchr(data + i, 0xFF, static_cast<std::size_t>(starts - i));
      if (sync == nullptr) break;
      i = static_cast<const std::uint8_t*>(sync) - data;
      if (starts_run(data + i, base + i, got - i)) return base + i;
    }
  }
  return std::nullopt;
}

// An ADTS header (the transport of raw AAC): 12-bit sync, layer 0, a
// sampling rate index in use, and the frame's length, header included.
constexpr std::int64_t kAdtsHeaderBytes = 7;
// Frames enough for a stream that ends the file: as many as FFmpeg's probe
// wants at a stream's start to take it for ADTS (or AC-3) without a second
// thought.
constexpr int kAdtsFramesAtTheEnd = 3;

int AdtsFrameBytes(const std::uint8_t* header) {
  if (header[0] != 0xFF || (header[1] & 0xF6) != 0xF0 || ((header[2] >> 2) & 0x0F) >= 13) return 0;
  const int bytes = (header[3] & 0x03) << 11 | header[4] << 3 | header[5] >> 5;
  const int least = (header[1] & 0x01) ? kAdtsHeaderBytes : kAdtsHeaderBytes + 2;  // + CRC
  return bytes > least ? bytes : 0;
}

// Version, layer, CRC, profile and sampling rate: what one stream keeps.
bool SameAdtsStream(const std::uint8_t* a, const std::uint8_t* b) {
  return a[0] == b[0] && a[1] == b[1] && (a[2] & 0xFC) == (b[2] & 0xFC);
}

// An AC-3 or E-AC-3 sync frame's header: the sync word, then (AC-3) the
// sampling rate and frame size code or (E-AC-3, bsid 11 to 16) the frame's
// size in 16-bit words; the bsid in the sixth byte tells them apart.
constexpr std::int64_t kAc3HeaderBytes = 6;
// kbit/s by frame size code / 2.
constexpr int kAc3Bitrates[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                  192, 224, 256, 320, 384, 448, 512, 576, 640};

int Ac3FrameBytes(const std::uint8_t* header) {
  if (header[0] != 0x0B || header[1] != 0x77) return 0;
  const int bsid = header[5] >> 3;
  int bytes = 0;
  if (bsid <= 10) {
    const int rate_code = header[4] >> 6, size_code = header[4] & 0x3F;
    if (rate_code == 3 || size_code >= 38) return 0;
    const int kbps = kAc3Bitrates[size_code >> 1];
    // 1536 samples a frame: at 48 kHz 4 bytes per kbit/s, at 32 kHz 6; at
    // 44.1 kHz whole 16-bit words, one more for the odd codes.
    bytes = rate_code == 0   ? 4 * kbps
            : rate_code == 2 ? 6 * kbps
                             : 2 * (kbps * 96000 / 44100 + (size_code & 1));
  } else if (bsid <= 16) {
    bytes = 2 * (((header[2] & 0x07) << 8 | header[3]) + 1);
  }
  return bytes > kAc3HeaderBytes ? bytes : 0;
}

// Sampling rate and bitstream id: what one stream keeps.
bool SameAc3Stream(const std::uint8_t* a, const std::uint8_t* b) {
  return (a[4] >> 6) == (b[4] >> 6) && (a[5] >> 3) == (b[5] >> 3);
}

// A kind of raw frames whose headers state their lengths.
struct RawFrameKind {
  std::int64_t header_bytes;
  int (*frame_bytes)(const std::uint8_t* header);  // 0: no such header
  bool (*same_stream)(const std::uint8_t* a, const std::uint8_t* b);
};
constexpr RawFrameKind kAdts{kAdtsHeaderBytes, AdtsFrameBytes, SameAdtsStream};
constexpr RawFrameKind kAc3{kAc3HeaderBytes, Ac3FrameBytes, SameAc3Stream};
constexpr std::int64_t kLongestRawHeader = std::max(kAdtsHeaderBytes, kAc3HeaderBytes);

// Whether a stream of such frames starts at `offset`: kMpegFramesInARow of
// them, or kAdtsFramesAtTheEnd that end the file.
bool RawFramesFollowEachOther(BufferedFileReader& reader, std::int64_t offset,
                              const RawFrameKind& kind) {
  std::uint8_t first[kLongestRawHeader];
  if (ReadAt(reader, offset, first, kind.header_bytes) < kind.header_bytes ||
      kind.frame_bytes(first) == 0)
    return false;
  std::int64_t next = offset;
  for (int frames = 0; frames < kMpegFramesInARow; ++frames) {
    std::uint8_t header[kLongestRawHeader];
    // A short stream: its last frame ends the file.
    if (next == reader.Size()) return frames >= kAdtsFramesAtTheEnd;
    if (ReadAt(reader, next, header, kind.header_bytes) < kind.header_bytes ||
        !kind.same_stream(first, header))
      return false;
    const int bytes = kind.frame_bytes(header);
    if (bytes == 0) return false;
    next += bytes;
  }
  return true;
}

}  // namespace

FileLead ReadFileLead(BufferedFileReader& reader) {
  FileLead lead;
  std::uint8_t head[kId3HeaderBytes];
  for (int tags = 0; tags < kMostStackedTags; ++tags) {
    ReadAt(reader, lead.tags_end, head, sizeof head);
    std::int64_t tag_bytes;
    if (!Id3TagBytes(head, tag_bytes)) break;
    lead.tags_end += tag_bytes;
  }
  lead.zeros_end = SkipZeros(reader, lead.tags_end,
                             std::min(reader.Size(), lead.tags_end + kRecognitionBytes));
  return lead;
}

std::optional<MpegAudioStart> FindMpegAudioAfterJunk(BufferedFileReader& reader,
                                                     const FileLead& lead) {
  // A repeated pattern of valid headers offers one every few bytes.
  const MpegFrameSizes& sizes = MpegFrameSizes::Table();
  const auto found = FindSyncedRun(
      reader, lead, kMpegFrameHeaderBytes,
      [&](const std::uint8_t* at, std::int64_t offset, std::int64_t available) {
        const int bytes = sizes.Of(at);
        if (bytes == 0) return false;
        // Most false starts fail at the first successor, mostly in memory.
        if (bytes + kMpegFrameHeaderBytes <= available && !SameMpegStream(at, at + bytes))
          return false;
        const std::uint8_t first[4] = {at[0], at[1], at[2], at[3]};
        return FramesFollowEachOther(reader, offset, first);
      });
  if (!found) return std::nullopt;
  std::uint8_t first[4];
  ReadAt(reader, *found, first, sizeof first);
  return MpegAudioStart{*found, *ReadMpegFrameHeader(first), false, false};
}

std::optional<std::int64_t> FindAdtsAfterJunk(BufferedFileReader& reader, const FileLead& lead) {
  return FindSyncedRun(reader, lead, kAdtsHeaderBytes,
                       [&](const std::uint8_t* at, std::int64_t offset, std::int64_t) {
                         // Most sync bytes are no header at all: looked at in memory.
                         return AdtsFrameBytes(at) != 0 &&
                                RawFramesFollowEachOther(reader, offset, kAdts);
                       });
}

bool RawFramesAtStart(BufferedFileReader& reader, const FileLead& lead, RawFrames kind) {
  return lead.tags_end < reader.Size() &&
         RawFramesFollowEachOther(reader, lead.tags_end, kind == RawFrames::kAdts ? kAdts : kAc3);
}

std::optional<MpegAudioStart> FindMpegAudioStart(BufferedFileReader& reader,
                                                 const FileLead& lead) {
  std::uint8_t head[4];
  const std::int64_t offset = lead.zeros_end;
  const bool behind_zeros = lead.zeros_end > lead.tags_end;
  // Zeros as far as recognition reads: whatever comes after is not looked at.
  if (lead.zeros_end - lead.tags_end >= kRecognitionBytes) return std::nullopt;
  if (ReadAt(reader, offset, head, sizeof head) < 4) return std::nullopt;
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
