/*
 * Answers what a file holds from scans that each run once and are then remembered. The methods
 * that scan first check whether their answer exists, note the reader's position, scan with the
 * shared lead and store the result, even an empty one. LibraryRecognitionHolds draws on them to
 * weigh a library's claim. Answers are not tied to a reader, so one object must serve one file
 * only.
 */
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
  // Does not put the reader back itself: callers create their KeptPosition before asking.
  if (!lead_) lead_ = ReadFileLead(reader);
  return *lead_;
}

const std::optional<MpegAudioStart>& FileRecognition::MpegAtStart(BufferedFileReader& reader) {
  if (!at_start_.made) {
    KeptPosition kept(reader);
    at_start_.found = FindMpegAudioStart(reader, Lead(reader));
    at_start_.made = true;
  }
  return at_start_.found;
}

const std::optional<MpegAudioStart>& FileRecognition::MpegAnywhere(BufferedFileReader& reader) {
  if (!anywhere_.made) {
    KeptPosition kept(reader);
    anywhere_.found = FindMpegAudioAfterJunk(reader, Lead(reader));
    anywhere_.made = true;
  }
  return anywhere_.found;
}

const std::optional<std::int64_t>& FileRecognition::AdtsAnywhere(BufferedFileReader& reader) {
  if (!adts_.made) {
    KeptPosition kept(reader);
    adts_.found = FindAdtsAfterJunk(reader, Lead(reader));
    adts_.made = true;
  }
  return adts_.found;
}

bool FileRecognition::RawFramesFromStart(RawFrames kind, BufferedFileReader& reader) {
  // Any kind but kAdts lands in the AC-3 slot, so a further kind would need a slot of its own.
  Look<bool>& look = kind == RawFrames::kAdts ? adts_at_start_ : ac3_at_start_;
  if (!look.made) {
    KeptPosition kept(reader);
    look.found = RawFramesAtStart(reader, Lead(reader), kind);
    look.made = true;
  }
  // Never empty here: a failed walk stores false, not an absent value.
  return *look.found;
}

bool FileRecognition::LibraryRecognitionHolds(Certainty certainty, BufferedFileReader& reader) {
  switch (certainty) {
    case Certainty::kSignature:
      return true;
    case Certainty::kAdtsFrames:
      if (RawFramesFromStart(RawFrames::kAdts, reader)) return true;
      break;
    case Certainty::kAc3Frames:
      if (RawFramesFromStart(RawFrames::kAc3, reader)) return true;
      break;
    case Certainty::kGuess:
      break;
  }
  // Counted frames that our walk did not confirm end up here too, judged like a guess.
  return !MpegAnywhere(reader);
}
