/*
 * Unpacks the bit fields of an MPEG audio frame header, works out the frame's length from them and
 * tells whether two headers fit one stream. The size table is filled by running that same parser
 * and length formula over the bits that decide the size, so a lookup agrees with them.
 */
#include "platform/linux/decode/MpegFrameHeader.h"

namespace {

// kbit/s by [MPEG-1 or not][layer - 1][index]; index 0 is free format.
constexpr int kBitrates[2][3][15] = {
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
};
constexpr int kMpeg1Rates[3] = {44100, 48000, 32000};

}  // namespace

std::optional<MpegFrameHeader> ReadMpegFrameHeader(const std::uint8_t bytes[4]) {
  if (bytes[0] != 0xFF || (bytes[1] & 0xE0) != 0xE0) return std::nullopt;
  const int version = (bytes[1] >> 3) & 3;  // 0: 2.5, 1: reserved, 2: 2, 3: 1
  const int layer_bits = (bytes[1] >> 1) & 3;  // 0: reserved, 1: III, 2: II, 3: I
  const int bitrate_index = bytes[2] >> 4;     // 15: forbidden
  const int rate_index = (bytes[2] >> 2) & 3;  // 3: reserved
  // Past this check the indexes into the rate and bit rate tables are in range.
  if (version == 1 || layer_bits == 0 || bitrate_index == 15 || rate_index == 3)
    return std::nullopt;
  MpegFrameHeader header;
  header.layer = 4 - layer_bits;
  header.mpeg1 = version == 3;
  // Index 0 gives 44100, 22050 or 11025 for MPEG-1, 2 and 2.5.
  header.rate = kMpeg1Rates[rate_index] / (version == 3 ? 1 : version == 2 ? 2 : 4);
  header.bitrate_kbps = kBitrates[header.mpeg1 ? 1 : 0][header.layer - 1][bitrate_index];
  header.padded = (bytes[2] & 0x02) != 0;
  header.mono = (bytes[3] >> 6) == 3;
  return header;
}

bool SameMpegStream(const std::uint8_t a[4], const std::uint8_t b[4]) {
  constexpr std::uint8_t kSyncVersionAndLayer = 0xFE;
  const auto mono = [](const std::uint8_t* header) { return (header[3] >> 6) == 3; };
  return a[0] == b[0] && (a[1] & kSyncVersionAndLayer) == (b[1] & kSyncVersionAndLayer) &&
         (a[2] & kMpegRateAndPrivate) == (b[2] & kMpegRateAndPrivate) && mono(a) == mono(b);
}

MpegFrameSizes::MpegFrameSizes() {
  for (int version_and_layer = 0; version_and_layer < 16; ++version_and_layer) {
    for (int rest = 0; rest < 128; ++rest) {
      const std::uint8_t header[4] = {0xFF, static_cast<std::uint8_t>(0xE0 | version_and_layer << 1),
                                      static_cast<std::uint8_t>(rest << 1), 0};
      const auto parsed = ReadMpegFrameHeader(header);
      // The largest size is 2881 bytes (Layer II, 160 kbit/s at 8000 Hz, padded), so 16 bits are
      // enough.
      bytes_[version_and_layer << 7 | rest] =
          static_cast<std::uint16_t>(parsed ? parsed->FrameBytes() : 0);
    }
  }
}

const MpegFrameSizes& MpegFrameSizes::Table() {
  // Built once, even when several threads ask for it first at the same time.
  static const MpegFrameSizes table;
  return table;
}

int MpegFrameHeader::FrameBytes() const {
  if (bitrate_kbps == 0) return 0;
  const int bits_per_second = bitrate_kbps * 1000;
  if (layer == 1) return (12 * bits_per_second / rate + (padded ? 1 : 0)) * 4;
  // A Layer III frame of MPEG-2 or 2.5 holds half the samples.
  const int bytes_per_rate = layer == 3 && !mpeg1 ? 72 : 144;
  // MPEG-1 Layer III at 128 kbit/s and 44100 Hz gives 417 bytes, or 418 padded.
  return bytes_per_rate * bits_per_second / rate + (padded ? 1 : 0);
}
