#include "platform/linux/decode/sndfile/SndfileDecoder.h"

#include <sndfile.h>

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

class SndfileSource final : public SoundSource {
 public:
  SndfileSource(SNDFILE* file, const SF_INFO& info, std::unique_ptr<BufferedFileReader> reader)
      : reader_(std::move(reader)), file_(file), info_(info) {}
  ~SndfileSource() override { sf_close(file_); }
  SndfileSource(const SndfileSource&) = delete;
  SndfileSource& operator=(const SndfileSource&) = delete;

  int Rate() const override { return info_.samplerate; }
  int Channels() const override { return info_.channels; }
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
