#include "platform/linux/decode/mpeg/MpegFrameWalk.h"

#include "platform/linux/decode/MpegFrameHeader.h"

namespace {

// libmpg123 takes a larger frame for junk; none with its size in the
// header is this large, but a bit rate table of another make might be.
constexpr int kLargestFrameBytes = 3456 + 4;
constexpr std::size_t kHeaderBytes = kMpegFrameHeaderBytes;

// The size of a frame the walk may step over; 0 where a header is no frame
// with its size in it (free format, a forbidden bit rate), or one larger
// than libmpg123 takes.
int WalkableFrameBytes(const MpegFrameSizes& sizes, const std::uint8_t* header) {
  const int bytes = sizes.Of(header);
  return bytes > static_cast<int>(kHeaderBytes) && bytes <= kLargestFrameBytes ? bytes : 0;
}

}  // namespace

void WalkMpegFrames(BufferedFileReader& reader, std::int64_t last_frame, MpegFrameIndex& index) {
  if (index.offsets.empty() || index.step <= 0) return;
  std::int64_t frame = index.LastFrame();
  std::int64_t offset = index.offsets.back();
  const std::uint8_t* at = reader.Peek(offset, kHeaderBytes);
  if (at == nullptr || !ReadMpegFrameHeader(at)) return;
  std::uint8_t first[kHeaderBytes] = {at[0], at[1], at[2], at[3]};
  const std::int64_t file_bytes = reader.Size();
  const MpegFrameSizes& sizes = MpegFrameSizes::Table();
  int bytes = WalkableFrameBytes(sizes, first);
  while (frame < last_frame && bytes > 0) {
    const std::int64_t next = offset + bytes;
    const std::uint8_t* header = reader.Peek(next, kHeaderBytes);
    if (header == nullptr || !SameMpegStream(first, header)) return;
    const int next_bytes = WalkableFrameBytes(sizes, header);
    if (next_bytes == 0 || next + next_bytes > file_bytes) return;
    ++frame;
    offset = next;
    bytes = next_bytes;
    if (frame % index.step == 0) index.offsets.push_back(offset);
  }
}
