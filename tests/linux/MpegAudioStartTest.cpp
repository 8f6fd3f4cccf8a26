// Telling MPEG audio by its first bytes: the frame header table, and where
// a file's first frame is found (after its ID3v2 tags, nowhere else); the
// frames found behind junk, and how a library's recognition weighs
// against what our own look finds.
#include "platform/linux/decode/MpegAudioStart.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/linux/decode/FileRecognition.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A row gives four header bytes and what reading them must yield. The fields after `valid` default
// to zero so that rows for rejected headers can leave them out; the test never compares them
// there.
struct HeaderCase {
  const char* name;
  std::uint8_t bytes[4];
  bool valid;
  // `rate` is in Hz. A free format row has zero for both `bitrate_kbps` and `frame_bytes`, yet it
  // is still a valid header.
  int layer = 0, rate = 0, bitrate_kbps = 0, frame_bytes = 0;
};

const HeaderCase kHeaders[] = {
    {"MPEG-1 Layer III 128 kbit/s 44.1 kHz", {0xFF, 0xFB, 0x90, 0x00}, true, 3, 44100, 128, 417},
    {"the same, padded", {0xFF, 0xFB, 0x92, 0x00}, true, 3, 44100, 128, 418},
    {"MPEG-2 Layer III 64 kbit/s 22.05 kHz", {0xFF, 0xF3, 0x80, 0x00}, true, 3, 22050, 64, 208},
    {"MPEG-2.5 Layer III 8 kbit/s 8 kHz", {0xFF, 0xE3, 0x18, 0x00}, true, 3, 8000, 8, 72},
    {"MPEG-1 Layer II 192 kbit/s 44.1 kHz", {0xFF, 0xFD, 0xA0, 0x00}, true, 2, 44100, 192, 626},
    {"MPEG-1 Layer I 448 kbit/s 44.1 kHz, padded", {0xFF, 0xFF, 0xE2, 0x00}, true, 1, 44100, 448, 488},
    {"MPEG-2 Layer I 256 kbit/s 16 kHz", {0xFF, 0xF7, 0xE8, 0x00}, true, 1, 16000, 256, 768},
    {"free format: the size is not in the header", {0xFF, 0xFB, 0x00, 0x00}, true, 3, 44100, 0, 0},
    {"forbidden bit rate", {0xFF, 0xFB, 0xF0, 0x00}, false},
    {"reserved sampling rate", {0xFF, 0xFB, 0x9C, 0x00}, false},
    {"reserved layer (ADTS AAC looks like this)", {0xFF, 0xF1, 0x50, 0x80}, false},
    {"reserved version", {0xFF, 0xEB, 0x90, 0x00}, false},
    {"sync one bit short", {0xFF, 0x7B, 0x90, 0x00}, false},
};

TEST(MpegFrameHeader, Table) {
  for (const auto& c : kHeaders) {
    SCOPED_TRACE(c.name);
    const auto header = ReadMpegFrameHeader(c.bytes);
    ASSERT_EQ(header.has_value(), c.valid);
    // A rejected header that was expected to be rejected ends here, since the optional is empty
    // and must not be dereferenced below.
    if (!header) continue;
    EXPECT_EQ(header->layer, c.layer);
    EXPECT_EQ(header->rate, c.rate);
    EXPECT_EQ(header->bitrate_kbps, c.bitrate_kbps);
    EXPECT_EQ(header->FrameBytes(), c.frame_bytes);
  }
}

// A file in memory, read through the reader the decoders get.
std::unique_ptr<BufferedFileReader> InMemory(const Bytes& contents) {
  const int fd = memfd_create("mpeg-start", MFD_CLOEXEC);
  // The check is an EXPECT because an ASSERT returns without a value and so cannot stand in a
  // function that returns one. Empty contents pass too: a write of zero bytes returns zero. The
  // write leaves the descriptor's offset at the end, and nothing here rewinds it.
  EXPECT_EQ(write(fd, contents.data(), contents.size()), static_cast<ssize_t>(contents.size()));
  return std::make_unique<BufferedFileReader>(fd, static_cast<off_t>(contents.size()));
}

std::optional<MpegAudioStart> FindIn(const Bytes& contents) {
  const auto reader = InMemory(contents);
  return FindMpegAudioStart(*reader, ReadFileLead(*reader));
}

// `bytes` must be at least 4 and should be the size that the header in `b1` and `b2` works out to,
// because the next frame joined on is looked for at that distance. The filler 0x55 cannot pass for
// a sync word, which begins with 0xFF.
Bytes Frame(std::uint8_t b1, std::uint8_t b2, int bytes) {
  Bytes frame(static_cast<std::size_t>(bytes), 0x55);
  frame[0] = 0xFF;
  frame[1] = b1;
  frame[2] = b2;
  frame[3] = 0xC4;
  return frame;
}

// The size field counts the body alone, without the ten header bytes or the ten of a footer. A
// body of 300 is written as 0, 0, 2, 44, since 2 * 128 + 44 = 300. What follows the tag therefore
// starts at 310, or at 320 with a footer.
Bytes Id3Tag(int body_bytes, bool footer = false) {
  // The size as four 7-bit bytes.
  Bytes tag = {'I', 'D', '3', 4, 0, static_cast<std::uint8_t>(footer ? 0x10 : 0),
               static_cast<std::uint8_t>((body_bytes >> 21) & 0x7F),
               static_cast<std::uint8_t>((body_bytes >> 14) & 0x7F),
               static_cast<std::uint8_t>((body_bytes >> 7) & 0x7F),
               static_cast<std::uint8_t>(body_bytes & 0x7F)};
  // The footer is ten zero bytes, so only the flag in the header tells that it is there. A reader
  // that ignored the flag would stop ten bytes early.
  tag.resize(tag.size() + static_cast<std::size_t>(body_bytes) + (footer ? 10 : 0), 0);
  return tag;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

struct StartCase {
  const char* name;
  Bytes contents;
  bool found;
  std::int64_t offset = 0;
  // Expected when the file holds one frame with nothing behind it but an ID3v1 tag or fewer bytes
  // than a header needs.
  bool single_frame = false;
  // Expected when zeros had to be skipped to reach the frame, whether or not a tag stands before
  // them.
  bool behind_zeros = false;
};

TEST(MpegAudioStart, WhereTheFirstFrameIs) {
  const Bytes frame = Frame(0xFB, 0x90, 417);
  const Bytes text = {'R', 'I', 'F', 'F', 0x24, 0, 0, 0, 'W', 'A', 'V', 'E'};
  // Eight bytes, not the 128 of a full ID3v1 tag. They are more than a header's four, so the row
  // using them depends on the letters TAG being recognised.
  const Bytes id3v1 = {'T', 'A', 'G', 0, 0, 0, 0, 0};
  // Three stray bytes cannot hold another header, so the frame counts as single; four could, so it
  // does not, though the start is still found. Behind zeros the demand is higher: a lone frame is
  // refused there. The limit on zeros runs from the end of the tag, not from the start of the
  // file: with a 40-byte tag, kRecognitionBytes zeros are too many and one fewer is accepted.
  const StartCase cases[] = {
      {"frames from the first byte", Join({frame, frame, frame}), true, 0, false},
      {"behind an ID3v2 tag", Join({Id3Tag(300), frame, frame}), true, 310, false},
      {"behind a tag with a footer", Join({Id3Tag(300, true), frame, frame}), true, 320, false},
      {"behind two tags", Join({Id3Tag(20), Id3Tag(5), frame, frame}), true, 45, false},
      {"one frame and nothing else", frame, true, 0, true},
      {"one frame and an ID3v1 tag", Join({frame, id3v1}), true, 0, true},
      {"one frame cut short", Bytes(frame.begin(), frame.begin() + 100), true, 0, true},
      {"one frame and a stray byte", Join({frame, Bytes{0x0A}}), true, 0, true},
      {"one frame and a lone sync word", Join({frame, Bytes{0xFF, 0xFB}}), true, 0, true},
      {"one frame and three stray bytes", Join({frame, Bytes(3, 0x0A)}), true, 0, true},
      {"one frame and then junk", Join({frame, Bytes(500, 0x00)}), true, 0, false},
      {"one frame and then as many bytes as a header", Join({frame, Bytes(4, 0x0A)}), true, 0,
       false},
      {"a WAV, even one that wraps MPEG frames", Join({text, frame, frame}), false},
      {"an ID3v2 tag in front of something else", Join({Id3Tag(30), text}), false},
      {"junk before the first frame", Join({Bytes(7, 0x55), frame, frame}), false},
      {"zeros before frames that follow each other", Join({Bytes(7000, 0x00), frame, frame}),
       true, 7000, false, true},
      {"zeros behind a tag before the frames", Join({Id3Tag(30), Bytes(600, 0), frame, frame}),
       true, 640, false, true},
      {"zeros before a lone frame header", Join({Bytes(700, 0x00), frame, Bytes(500, 0x55)}),
       false},
      {"nothing but zeros", Bytes(10000, 0x00), false},
      {"zeros up to the end of what is read, behind a tag",
       Join({Id3Tag(30), Bytes(kRecognitionBytes, 0), frame, frame}), false},
      {"zeros just short of it", Join({Id3Tag(30), Bytes(kRecognitionBytes - 1, 0), frame, frame}),
       true, 40 + kRecognitionBytes - 1, false, true},
      {"only a tag", Id3Tag(30), false},
      {"three bytes", Bytes{0xFF, 0xFB, 0x90}, false},
      {"nothing", Bytes{}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = FindIn(c.contents);
    // Checked first, and fatally, because the lines below read through the optional. A mismatch
    // also ends the test, so later rows are not tried.
    ASSERT_EQ(start.has_value(), c.found);
    if (!start) continue;
    EXPECT_EQ(start->offset, c.offset);
    EXPECT_EQ(start->single_frame, c.single_frame);
    EXPECT_EQ(start->behind_zeros, c.behind_zeros);
  }
}

// Bytes without any pattern, the same in every run.
Bytes Junk(std::size_t count, std::uint32_t seed) {
  Bytes junk(count);
  for (auto& byte : junk) {
    // The unsigned arithmetic wraps modulo 2^32 by definition, which makes the sequence the same
    // on every platform.
    seed = seed * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a generator repeat after a short period.
    // Other constants or seeds may by chance produce bytes that look like a header, and so change
    // what the tests below find.
    byte = static_cast<std::uint8_t>(seed >> 24);
  }
  return junk;
}

// Used for both the MPEG and the ADTS search. An empty `offset` means that the search must find
// nothing.
struct JunkCase {
  const char* name;
  Bytes contents;
  std::optional<std::int64_t> offset;  // of the first frame found, if any
};

// Behind junk a single header proves little, so frames must follow one another. Four in a row are
// enough; two are enough only when the file or a closing tag ends right after them; one is not.
TEST(MpegAudioStart, FramesBehindJunk) {
  const Bytes frame = Frame(0xFB, 0x90, 417);
  const Bytes padded = Frame(0xFB, 0x92, 418);
  const Bytes mpeg2 = Frame(0xF3, 0x80, 208);
  const Bytes free_format = Frame(0xFB, 0x00, 417);
  // The second frame is a byte longer than the others, so a search that reused the first frame's
  // size would miss the third.
  const Bytes four = Join({frame, padded, frame, frame});
  const Bytes false_start = {0xFF, 0xFB, 0x90, 0x00};
  const Bytes id3v1 = {'T', 'A', 'G', 0, 0, 0, 0, 0};
  // The same bytes serve alone in the "junk only" row, which shows that nothing in them is taken
  // for a frame.
  const Bytes junk = Junk(100 * 1024, 25);
  // The false start is 4 bytes and its junk 3000, hence 3004. An offset of 64 * 1024 - 2 leaves
  // two bytes of the first header on each side of the block border. In the row with two streams
  // each size leads to a valid header, but version and rate change from frame to frame, so it must
  // not count as one stream.
  const JunkCase cases[] = {
      {"frames from the first byte", four, 0},
      {"behind 100 KB of junk", Join({junk, four}), 100 * 1024},
      {"behind a header that no frame follows", Join({false_start, Junk(3000, 1), four}), 3004},
      {"across the border of two blocks read", Join({Junk(64 * 1024 - 2, 2), four}), 64 * 1024 - 2},
      {"two frames that end the file", Join({Junk(5000, 3), frame, frame}), 5000},
      {"two frames and a tag", Join({Junk(5000, 3), frame, frame, id3v1}), 5000},
      {"two frames and junk", Join({Junk(5000, 3), frame, frame, Junk(5000, 4)}), std::nullopt},
      {"one frame that ends the file", Join({Junk(5000, 3), frame}), std::nullopt},
      {"frames of two streams in turn", Join({Junk(500, 5), frame, mpeg2, frame, mpeg2}),
       std::nullopt},
      {"free format frames, whose size is not in the header",
       Join({Junk(500, 6), free_format, free_format, free_format, free_format}), std::nullopt},
      {"junk only", junk, std::nullopt},
      {"frames that start beyond what is read", Join({Junk(kRecognitionBytes, 7), four}),
       std::nullopt},
      {"frames that start just before", Join({Junk(kRecognitionBytes - 1, 7), four}),
       kRecognitionBytes - 1},
      {"nothing", Bytes{}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reader = InMemory(c.contents);
    const auto start = FindMpegAudioAfterJunk(*reader, ReadFileLead(*reader));
    ASSERT_EQ(start.has_value(), c.offset.has_value());
    if (start) {
      EXPECT_EQ(start->offset, *c.offset);
    }
  }
}

// An ADTS frame of `bytes` bytes, no CRC: AAC LC at 44.1 kHz, stereo.
Bytes AdtsFrame(int bytes) {
  Bytes frame(static_cast<std::size_t>(bytes), 0x21);
  // The length has 13 bits spread over three bytes: the top two, the middle eight, the low three.
  // For 300 these are 0, 37 and 4, and 37 * 8 + 4 = 300. The middle cast drops the top bits, which
  // the byte before already holds. `bytes` must lie between 7 and 8191.
  const std::uint8_t header[7] = {0xFF, 0xF1, 0x50, static_cast<std::uint8_t>(0x80 | (bytes >> 11)),
                                  static_cast<std::uint8_t>(bytes >> 3),
                                  static_cast<std::uint8_t>((bytes & 7) << 5 | 0x1F), 0xFC};
  std::copy(std::begin(header), std::end(header), frame.begin());
  return frame;
}

TEST(MpegAudioStart, AdtsFramesBehindJunk) {
  // Two different lengths, so that the search has to read the size from each header rather than
  // repeat the first.
  const Bytes a = AdtsFrame(300), b = AdtsFrame(371);
  // Stricter than for MPEG: three frames are needed even when they end the file, and three with
  // junk behind them are refused.
  const JunkCase cases[] = {
      {"four frames behind junk", Join({Junk(300, 8), a, b, a, b}), 300},
      {"three frames that end the file", Join({Junk(300, 8), a, b, a}), 300},
      {"two frames that end the file", Join({Junk(300, 8), a, b}), std::nullopt},
      {"three frames and junk", Join({Junk(300, 8), a, b, a, Junk(1000, 9)}), std::nullopt},
      {"frames that start beyond what is read", Join({Junk(kRecognitionBytes, 7), a, b, a, b}),
       std::nullopt},
      {"junk only", Junk(100 * 1024, 25), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reader = InMemory(c.contents);
    // Comparing the optionals checks both whether something was found and where.
    EXPECT_EQ(FindAdtsAfterJunk(*reader, ReadFileLead(*reader)), c.offset);
  }
}

// A sync frame of 512 bytes: AC-3 at 48 kHz and 128 kbit/s (bsid 8), or
// E-AC-3 (bsid 16), whose header states the size in words.
Bytes Ac3Frame(bool enhanced) {
  Bytes frame(512, 0x21);
  // The E-AC-3 size field holds the number of 16-bit words less one: 255 stands for 256 words, or
  // 512 bytes. Plain AC-3 gets the same size from its rates: a frame lasts 1536 samples, 32 ms at
  // 48 kHz, and 128 kbit/s over 32 ms is 512 bytes. The bsid fills the upper five bits of the last
  // byte, hence the shift by three.
  const std::uint8_t header[6] = {0x0B, 0x77, static_cast<std::uint8_t>(enhanced ? 0x00 : 0x12),
                                  static_cast<std::uint8_t>(enhanced ? 0xFF : 0x34),
                                  static_cast<std::uint8_t>(enhanced ? 0x3F : 16),
                                  static_cast<std::uint8_t>((enhanced ? 16 : 8) << 3)};
  std::copy(std::begin(header), std::end(header), frame.begin());
  return frame;
}

using Certainty = FileRecognition::Certainty;

// Each row asks about the same contents three times: with `counted`, as a guess, and as a
// signature. The last has no field, since it must hold in every row.
struct RecognitionCase {
  const char* name;
  Bytes contents;
  Certainty counted;  // how FFmpeg's raw demuxer counted the frames
  bool counted_holds;
  bool guess_holds;
};

// How a library's recognition weighs against our own look: a guess yields
// to an MPEG stream the scan finds anywhere in what it reads, but raw AAC
// whose ADTS frames, or AC-3 whose sync frames, follow one another from the
// start holds without that scan (an MPEG stream further on, which the scan
// would find, does not overrule it). A signature always holds.
TEST(FileRecognition, CountedRawFramesFromTheStartHoldWithoutTheScan) {
  const Bytes a = AdtsFrame(300), b = AdtsFrame(371);
  const Bytes ac3 = Ac3Frame(false), eac3 = Ac3Frame(true);
  const Bytes frame = Frame(0xFB, 0x90, 417);
  const Bytes mpeg = Join({frame, Frame(0xFB, 0x92, 418), frame, frame});
  const Bytes junk = Junk(5000, 10);
  // The guess fails in exactly the rows that contain MPEG frames. The counted claim survives those
  // only if our own look finds enough frames of the same kind from the start, or right behind a
  // tag: two are too few, and ADTS frames do not support a count of AC-3. Where the frames start
  // behind junk and no MPEG follows, the count still holds, just as a guess does.
  const RecognitionCase cases[] = {
      {"ADTS frames from the first byte, MPEG frames behind them", Join({a, b, a, b, junk, mpeg}),
       Certainty::kAdtsFrames, true, false},
      {"ADTS frames behind an ID3v2 tag, MPEG frames behind them",
       Join({Id3Tag(200), a, b, a, b, junk, mpeg}), Certainty::kAdtsFrames, true, false},
      {"three ADTS frames that end the file", Join({a, b, a}), Certainty::kAdtsFrames, true, true},
      {"two ADTS frames, then junk and MPEG frames", Join({a, b, junk, mpeg}),
       Certainty::kAdtsFrames, false, false},
      {"junk, then ADTS frames and MPEG frames", Join({Junk(300, 8), a, b, a, b, junk, mpeg}),
       Certainty::kAdtsFrames, false, false},
      {"ADTS frames behind junk, and nothing of MPEG", Join({Junk(300, 8), a, b, a, b}),
       Certainty::kAdtsFrames, true, true},
      {"AC-3 frames from the first byte, MPEG frames behind them",
       Join({ac3, ac3, ac3, ac3, junk, mpeg}), Certainty::kAc3Frames, true, false},
      {"E-AC-3 frames behind an ID3v2 tag, MPEG frames behind them",
       Join({Id3Tag(200), eac3, eac3, eac3, eac3, junk, mpeg}), Certainty::kAc3Frames, true, false},
      {"two AC-3 frames, then junk and MPEG frames", Join({ac3, ac3, junk, mpeg}),
       Certainty::kAc3Frames, false, false},
      {"ADTS frames from the first byte, counted as AC-3", Join({a, b, a, b, junk, mpeg}),
       Certainty::kAc3Frames, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reader = InMemory(c.contents);
    // A recognition of its own for each question: each keeps what it looked at.
    EXPECT_EQ(FileRecognition().LibraryRecognitionHolds(c.counted, *reader), c.counted_holds);
    EXPECT_EQ(FileRecognition().LibraryRecognitionHolds(Certainty::kGuess, *reader), c.guess_holds);
    EXPECT_TRUE(FileRecognition().LibraryRecognitionHolds(Certainty::kSignature, *reader));
  }
}

}  // namespace
