// What the player's own look at a file tells, and how it weighs against a
// library's: one place for every decoder, so that each file goes to the
// decoder that knows it best, in the order of how sure each one is.
//
// 1. Certain: a signature (a container header, MIDI's or RIFF's first
//    bytes), MPEG audio at the start, told by FindMpegAudioStart, or raw
//    AAC or AC-3 whose frames follow one another from the start
//    (RawFramesAtStart). The libraries check their own signatures; MPEG
//    audio and those raw frames are checked here.
// 2. Found by our own scan: a run of MPEG frames that follow one another at
//    their own lengths anywhere in the bounded read (FindMpegAudioAfterJunk).
// 3. A library's guess: a demuxer that only counts raw frames, or a score
//    below what a file name extension alone would earn. Any regular pattern
//    passes for frames of some raw format, so such a guess stands only when
//    our own scan found no MPEG stream. Raw AAC and AC-3 are guesses only
//    where our own walk does not find their frames from the start: there
//    the scan, up to kRecognitionBytes of the file, is not made at all.
//
// Every look is bounded (kRecognitionBytes) and made at most once per open,
// whichever decoders ask; each leaves the reader where it found it.
//
// Threads: belongs to one open, on the main thread.
#pragma once

#include <optional>

#include "platform/linux/decode/BufferedFileReader.h"
#include "platform/linux/decode/MpegAudioStart.h"

class FileRecognition {
 public:
  enum class Certainty {
    kSignature,   // a container or a format told by its own header
    kAdtsFrames,  // counted ADTS frames: certain where ours follow one another from the start
    kAc3Frames,   // counted AC-3 or E-AC-3 frames: the same
    kGuess,       // counted raw frames, or a weak score
  };

  // MPEG audio at the start of the file (behind its ID3v2 tags or zeros).
  const std::optional<MpegAudioStart>& MpegAtStart(BufferedFileReader& reader);
  // The first MPEG stream our own scan finds within the bounded read,
  // behind junk or not.
  const std::optional<MpegAudioStart>& MpegAnywhere(BufferedFileReader& reader);

  // Where raw AAC in ADTS frames starts behind junk, by the same scan.
  const std::optional<std::int64_t>& AdtsAnywhere(BufferedFileReader& reader);
  // Whether raw frames of `kind` follow one another from the start (behind
  // ID3v2 tags).
  bool RawFramesFromStart(RawFrames kind, BufferedFileReader& reader);

  // Whether a library that recognised the file with this certainty has it
  // right, or must decline it: a guess yields to an MPEG stream our own
  // scan found; counted ADTS or AC-3 frames hold without a scan where our
  // own walk finds them from the start.
  bool LibraryRecognitionHolds(Certainty certainty, BufferedFileReader& reader);

 private:
  // One look's answer, kept from its first asking on: `found` stays empty
  // when the look found nothing.
  template <class Found>
  struct Look {
    bool made = false;
    std::optional<Found> found;
  };

  const FileLead& Lead(BufferedFileReader& reader);

  std::optional<FileLead> lead_;
  Look<MpegAudioStart> at_start_;
  Look<MpegAudioStart> anywhere_;
  Look<std::int64_t> adts_;
  Look<bool> adts_at_start_;
  Look<bool> ac3_at_start_;
};
