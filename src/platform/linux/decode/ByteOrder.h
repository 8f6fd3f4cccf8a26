// Integers as files store them, read from their bytes wherever they lie
// (no alignment asked): big-endian in MIDI's chunks, little-endian in
// RIFF's and in FFmpeg's side data.
#pragma once

#include <cstdint>

inline std::uint16_t ReadBigEndian16(const void* at) {
  const auto* b = static_cast<const std::uint8_t*>(at);
  return static_cast<std::uint16_t>(b[0] << 8 | b[1]);
}

inline std::uint32_t ReadBigEndian32(const void* at) {
  const auto* b = static_cast<const std::uint8_t*>(at);
  return static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
         static_cast<std::uint32_t>(b[2]) << 8 | b[3];
}

inline std::uint32_t ReadLittleEndian32(const void* at) {
  const auto* b = static_cast<const std::uint8_t*>(at);
  return static_cast<std::uint32_t>(b[3]) << 24 | static_cast<std::uint32_t>(b[2]) << 16 |
         static_cast<std::uint32_t>(b[1]) << 8 | b[0];
}
