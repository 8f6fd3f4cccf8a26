#include "platform/linux/decode/mpeg/MpegFrameWalk.h"

#include "platform/linux/decode/MpegFrameHeader.h"

namespace {

// libmpg123 takes a larger frame for junk; none with its size in the
// header is this large, but a bit rate table of another make might be.
constexpr int kLargestFrameBytes = 3456 + 4;
constexpr std::size_t kHeaderBytes = kMpegFrameHeaderBytes;

// The size of every frame of one kind, by its bit rate index and padding
// bit, read once from the header table: the walk passes 38 frames a second
// of sound and does no more than look each one up. 0 where a header is no
// frame with its size in it (free format, a forbidden bit rate).
class FrameSizes {
 public:
  explicit FrameSizes(const std::uint8_t* first) {
    for (int index = 0; index < 16; ++index) {
      for (int padded = 0; padded < 2; ++padded) {
        const std::uint8_t header[kHeaderBytes] = {
            first[0], first[1],
            static_cast<std::uint8_t>((index << 4) | (first[2] & kMpegRateAndPrivate) | (padded << 1)), first[3]};
        const auto parsed = ReadMpegFrameHeader(header);
        const int bytes = parsed ? parsed->FrameBytes() : 0;
        bytes_[index][padded] = bytes > static_cast<int>(kHeaderBytes) && bytes <= kLargestFrameBytes
                                    ? bytes : 0;
      }
    }
  }
  int Of(const std::uint8_t* header) const { return bytes_[header[2] >> 4][(header[2] >> 1) & 1]; }

 private:
  int bytes_[16][2];
};

}  // namespace

void WalkMpegFrames(BufferedFileReader& reader, std::int64_t last_frame, MpegFrameIndex& index) {
  if (index.offsets.empty() || index.step <= 0) return;
  std::int64_t frame = index.LastFrame();
  std::int64_t offset = index.offsets.back();
  const std::uint8_t* at = reader.Peek(offset, kHeaderBytes);
  if (at == nullptr || !ReadMpegFrameHeader(at)) return;
  std::uint8_t first[kHeaderBytes] = {at[0], at[1], at[2], at[3]};
  const FrameSizes sizes(first);
  const std::int64_t file_bytes = reader.Size();
  int bytes = sizes.Of(first);
  while (frame < last_frame && bytes > 0) {
    const std::int64_t next = offset + bytes;
    const std::uint8_t* header = reader.Peek(next, kHeaderBytes);
    if (header == nullptr || !SameMpegStream(first, header)) return;
    const int next_bytes = sizes.Of(header);
    if (next_bytes == 0 || next + next_bytes > file_bytes) return;
    ++frame;
    offset = next;
    bytes = next_bytes;
    if (frame % index.step == 0) index.offsets.push_back(offset);
  }
}
