#include "platform/linux/decode/FileRecognition.h"

#include <cstdio>

namespace {

// Puts the reader back where a look found it: a library may be reading
// through it at the time (FFmpeg weighs its guess in the middle of its
// probe).
class KeptPosition {
 public:
  explicit KeptPosition(BufferedFileReader& reader) : reader_(reader), position_(reader.Tell()) {}
  ~KeptPosition() { reader_.Seek(position_, SEEK_SET); }
  KeptPosition(const KeptPosition&) = delete;
  KeptPosition& operator=(const KeptPosition&) = delete;

 private:
  BufferedFileReader& reader_;
  std::int64_t position_;
};

}  // namespace

const FileLead& FileRecognition::Lead(BufferedFileReader& reader) {
  if (!lead_) lead_ = ReadFileLead(reader);
  return *lead_;
}

const std::optional<MpegAudioStart>& FileRecognition::MpegAtStart(BufferedFileReader& reader) {
  if (!at_start_) {
    KeptPosition kept(reader);
    at_start_ = FindMpegAudioStart(reader, Lead(reader));
  }
  return *at_start_;
}

const std::optional<MpegAudioStart>& FileRecognition::MpegAnywhere(BufferedFileReader& reader) {
  if (!anywhere_) {
    KeptPosition kept(reader);
    anywhere_ = FindMpegAudioAfterJunk(reader, Lead(reader));
  }
  return *anywhere_;
}

const std::optional<std::int64_t>& FileRecognition::AdtsAnywhere(BufferedFileReader& reader) {
  if (!adts_) {
    KeptPosition kept(reader);
    adts_ = FindAdtsAfterJunk(reader, Lead(reader));
  }
  return *adts_;
}

bool FileRecognition::Stands(Certainty certainty, BufferedFileReader& reader) {
  return certainty == Certainty::kSignature || !MpegAnywhere(reader);
}
