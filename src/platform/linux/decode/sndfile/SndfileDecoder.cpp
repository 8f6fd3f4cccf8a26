#include "platform/linux/decode/sndfile/SndfileDecoder.h"

#include <sndfile.h>

#include <array>
#include <cstdio>
#include <cstring>

namespace {

BufferedFileReader& Reader(void* user) { return *static_cast<BufferedFileReader*>(user); }

SF_VIRTUAL_IO& ReaderCallbacks() {
  static SF_VIRTUAL_IO callbacks = {
      /*get_filelen=*/[](void* user) -> sf_count_t { return Reader(user).Size(); },
      /*seek=*/[](sf_count_t offset, int whence, void* user) -> sf_count_t {
        return Reader(user).Seek(offset, whence);
      },
      /*read=*/[](void* ptr, sf_count_t count, void* user) -> sf_count_t {
        return Reader(user).Read(ptr, count);
      },
      /*write=*/[](const void*, sf_count_t, void*) -> sf_count_t { return 0; },
      /*tell=*/[](void* user) -> sf_count_t { return Reader(user).Tell(); },
  };
  return callbacks;
}

// libsndfile's "no error" text, which it also gives when it kept no reason.
bool IsUsefulText(const char* text) {
  return text != nullptr && *text != '\0' && std::strcmp(text, "No Error.") != 0;
}

// libsndfile's code for "File does not exist or is not a regular file
// (possibly a pipe?)." (not in its public header). It gives it for any
// stream its MPEG reader gives up on, but our file is always a regular one:
// the text would mislead, so such a file counts as not recognised.
constexpr int kSndfileBadFileCode = 7;

ChannelPosition Position(int sndfile) {
  using P = ChannelPosition;
  switch (sndfile) {
    case SF_CHANNEL_MAP_MONO: return P::kMono;
    case SF_CHANNEL_MAP_LEFT:
    case SF_CHANNEL_MAP_FRONT_LEFT: return P::kFrontLeft;
    case SF_CHANNEL_MAP_RIGHT:
    case SF_CHANNEL_MAP_FRONT_RIGHT: return P::kFrontRight;
    case SF_CHANNEL_MAP_CENTER:
    case SF_CHANNEL_MAP_FRONT_CENTER: return P::kFrontCenter;
    case SF_CHANNEL_MAP_REAR_CENTER: return P::kBackCenter;
    case SF_CHANNEL_MAP_REAR_LEFT: return P::kBackLeft;
    case SF_CHANNEL_MAP_REAR_RIGHT: return P::kBackRight;
    case SF_CHANNEL_MAP_LFE: return P::kLowFrequency;
    case SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER: return P::kFrontLeftOfCenter;
    case SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER: return P::kFrontRightOfCenter;
    case SF_CHANNEL_MAP_SIDE_LEFT: return P::kSideLeft;
    case SF_CHANNEL_MAP_SIDE_RIGHT: return P::kSideRight;
    case SF_CHANNEL_MAP_TOP_CENTER: return P::kTopCenter;
    case SF_CHANNEL_MAP_TOP_FRONT_LEFT: return P::kTopFrontLeft;
    case SF_CHANNEL_MAP_TOP_FRONT_RIGHT: return P::kTopFrontRight;
    case SF_CHANNEL_MAP_TOP_FRONT_CENTER: return P::kTopFrontCenter;
    case SF_CHANNEL_MAP_TOP_REAR_LEFT: return P::kTopBackLeft;
    case SF_CHANNEL_MAP_TOP_REAR_RIGHT: return P::kTopBackRight;
    case SF_CHANNEL_MAP_TOP_REAR_CENTER: return P::kTopBackCenter;
    default: return P::kNone;
  }
}

// The map the file states (a WAVE_FORMAT_EXTENSIBLE mask, a CAF or AIFF
// channel layout); where it states none, the order of its format: Vorbis's
// for Vorbis and Opus (libsndfile hands their channels over in that
// order), the WAVE default (which FLAC's is) for the rest.
ChannelLayout FileLayout(SNDFILE* file, const SF_INFO& info) {
  const int channels = info.channels;
  if (channels <= ChannelLayout::kMaxPositioned) {
    std::array<int, ChannelLayout::kMaxPositioned> map = {};
    if (sf_command(file, SFC_GET_CHANNEL_MAP_INFO, map.data(),
                   static_cast<int>(static_cast<std::size_t>(channels) * sizeof(int))) ==
        SF_TRUE) {
      ChannelLayout layout;
      layout.channels = static_cast<std::uint16_t>(channels);
      bool placed = false;
      for (int i = 0; i < channels; ++i) {
        layout.positions[i] = Position(map[static_cast<std::size_t>(i)]);
        placed = placed || layout.positions[i] != ChannelPosition::kNone;
      }
      // A single channel plays on every speaker, as a mono one.
      if (channels == 1 && placed) return DefaultChannelLayout(1);
      if (placed) return layout;
    }
  }
  const int codec = info.format & SF_FORMAT_SUBMASK;
  if (codec == SF_FORMAT_VORBIS || codec == SF_FORMAT_OPUS) return VorbisChannelLayout(channels);
  return DefaultChannelLayout(channels);
}

class SndfileSource final : public SoundSource {
 public:
  SndfileSource(SNDFILE* file, const SF_INFO& info, std::unique_ptr<BufferedFileReader> reader)
      : reader_(std::move(reader)), file_(file), info_(info), layout_(FileLayout(file, info)) {}
  ~SndfileSource() override { sf_close(file_); }
  SndfileSource(const SndfileSource&) = delete;
  SndfileSource& operator=(const SndfileSource&) = delete;

  int Rate() const override { return info_.samplerate; }
  int Channels() const override { return info_.channels; }
  ChannelLayout Layout() const override { return layout_; }
  std::int64_t Frames() const override { return info_.frames; }

  bool Seek(std::int64_t frame) override {
    // libsndfile refuses a seek past the end; nothing is left to read there.
    if (frame >= info_.frames) frame = info_.frames;
    return sf_seek(file_, frame, SEEK_SET) == frame;
  }

  std::int64_t Read(float* interleaved, std::int64_t frames) override {
    const sf_count_t read = sf_readf_float(file_, interleaved, frames);
    return read > 0 ? read : 0;
  }

 private:
  std::unique_ptr<BufferedFileReader> reader_;  // outlives file_, which reads through it
  SNDFILE* file_;
  SF_INFO info_;
  ChannelLayout layout_;
};

}  // namespace

std::unique_ptr<SoundSource> OpenWithSndfile(SoundFileInput& input) {
  // A bare MPEG audio stream is not read here: libsndfile's MPEG reader
  // takes the length from the first frame's bit rate and lets libmpg123
  // print to standard error. MPEG frames inside a WAV file are.
  if (input.recognition.MpegAtStart(*input.reader)) return nullptr;
  input.reader->Seek(0, SEEK_SET);
  SF_INFO info = {};
  SNDFILE* file = sf_open_virtual(&ReaderCallbacks(), SFM_READ, &info, input.reader.get());
  if (file == nullptr) {
    const int code = sf_error(nullptr);
    if (code == SF_ERR_UNRECOGNISED_FORMAT || code == kSndfileBadFileCode) return nullptr;
    const char* text = sf_strerror(nullptr);
    throw SoundFileError(IsUsefulText(text) ? text : "");
  }
  if (info.samplerate <= 0 || info.channels <= 0 || info.frames < 0) {
    sf_close(file);
    throw SoundFileError("");
  }
  return std::make_unique<SndfileSource>(file, info, std::move(input.reader));
}
