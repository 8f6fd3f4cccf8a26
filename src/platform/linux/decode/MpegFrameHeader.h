// The 4-byte header in front of every MPEG audio frame (Layers I, II and
// III; MPEG-1, 2 and 2.5), read as libmpg123 reads it.
#pragma once

#include <cstdint>
#include <optional>

// The header's bytes, the least any frame has.
constexpr int kMpegFrameHeaderBytes = 4;
// Third header byte: the sampling rate and the private bit, which a stream
// keeps from frame to frame; the bit rate and padding around them vary.
constexpr std::uint8_t kMpegRateAndPrivate = 0x0D;

struct MpegFrameHeader {
  int layer = 0;        // 1, 2 or 3
  bool mpeg1 = false;   // MPEG-2 and 2.5 halve the samples of a Layer III frame
  int rate = 0;         // samples per second
  int bitrate_kbps = 0; // 0: free format, the frame size is not in the header
  bool padded = false;
  bool mono = false;    // one channel; every other mode has two
  // The whole frame, header included; 0 for free format.
  int FrameBytes() const;
};

// The header the 4 bytes hold, or none when they are no header libmpg123
// accepts: no 11-bit frame sync, or a reserved version, layer, bit rate or
// sampling rate.
std::optional<MpegFrameHeader> ReadMpegFrameHeader(const std::uint8_t bytes[4]);

// The size of the frame a header announces, as ReadMpegFrameHeader and
// FrameBytes give it, looked up in a table by the bits that decide it
// (version, layer, bit rate, sampling rate, padding): the search behind
// junk weighs every 0xFF it meets, and the frame walk passes 38 frames a
// second of sound. Read-only once made, from any thread.
class MpegFrameSizes {
 public:
  // The one table, made on first use; a walk takes it once, not per frame.
  static const MpegFrameSizes& Table();
  // 0 for no header, or free format.
  int Of(const std::uint8_t header[4]) const {
    if (header[0] != 0xFF || (header[1] & 0xE0) != 0xE0) return 0;
    return bytes_[((header[1] >> 1) & 0x0F) << 7 | header[2] >> 1];
  }

 private:
  MpegFrameSizes();
  std::uint16_t bytes_[16 * 128];
};

// Whether two headers belong to one stream as libmpg123 counts it: they
// differ only in bit rate, padding, CRC, stereo mode and the flags that do
// not change decoding, never in version, layer, sampling rate, private bit
// or mono.
bool SameMpegStream(const std::uint8_t a[4], const std::uint8_t b[4]);
