// Our walk over MPEG frame headers against libmpg123's own count: every
// offset the walk gives must be where libmpg123 itself finds that frame
// (mpg123_scan, then mpg123_index), or a seek through it would land on the
// wrong samples without a sign. Where a stream turns irregular the walk
// must stop before it, and it must cover whole regular streams.
#include "platform/linux/decode/mpeg/MpegFrameWalk.h"

#include <gtest/gtest.h>
#include <mpg123.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A frame with `header`'s bytes 1 to 3 and a silent body; `bytes` from the
// header table.
Bytes Frame(std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, int bytes) {
  Bytes frame(static_cast<std::size_t>(bytes), 0);
  frame[0] = 0xFF;
  frame[1] = b1;
  frame[2] = b2;
  frame[3] = b3;
  return frame;
}

// MPEG-1 Layer III, 44.1 kHz, joint stereo, no CRC: 144 * kbps * 1000 / 44100.
constexpr int kKbps[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
Bytes Mpeg1Frame(int bitrate_index, bool padded, std::uint8_t b3 = 0x44, std::uint8_t b1 = 0xFB) {
  const int bytes = 144 * kKbps[bitrate_index] * 1000 / 44100 + (padded ? 1 : 0);
  return Frame(b1, static_cast<std::uint8_t>(bitrate_index << 4 | (padded ? 2 : 0)), b3, bytes);
}

void Append(Bytes& to, const Bytes& part) { to.insert(to.end(), part.begin(), part.end()); }

// `count` frames of every bit rate in turn, padded as LAME pads CBR.
Bytes VbrFrames(int count, int first = 0) {
  Bytes all;
  for (int i = first; i < first + count; ++i) Append(all, Mpeg1Frame(1 + i % 14, i % 3 != 0));
  return all;
}

Bytes Cbr128(int count) {
  Bytes all;
  for (int i = 0; i < count; ++i) Append(all, Mpeg1Frame(9, i % 3 != 0));
  return all;
}

// A LAME "Info" frame: libmpg123 reads it as the stream's description and
// does not count it among the frames.
Bytes InfoFrame() {
  Bytes frame = Mpeg1Frame(9, false);
  std::memcpy(&frame[4 + 32], "Info", 4);
  return frame;
}

Bytes Id3Tag(int body_bytes) {
  Bytes tag = {'I', 'D', '3', 4, 0, 0, 0, 0, static_cast<std::uint8_t>(body_bytes >> 7),
               static_cast<std::uint8_t>(body_bytes & 0x7F)};
  tag.resize(tag.size() + static_cast<std::size_t>(body_bytes), 0);
  return tag;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& part : parts) Append(all, part);
  return all;
}

int MemoryFile(const Bytes& contents) {
  const int fd = memfd_create("frames", MFD_CLOEXEC);
  EXPECT_EQ(write(fd, contents.data(), contents.size()), static_cast<ssize_t>(contents.size()));
  return fd;
}

struct HandleDeleter {
  void operator()(mpg123_handle* mh) const {
    mpg123_close(mh);
    mpg123_delete(mh);
  }
};
using Handle = std::unique_ptr<mpg123_handle, HandleDeleter>;

Handle Opened(int fd) {
  lseek(fd, 0, SEEK_SET);
  Handle mh(mpg123_new(nullptr, nullptr));
  mpg123_param(mh.get(), MPG123_FLAGS, MPG123_QUIET, 0.0);
  EXPECT_EQ(mpg123_open_fd(mh.get(), fd), MPG123_OK);
  long rate = 0;
  int channels = 0, encoding = 0;
  EXPECT_EQ(mpg123_getformat(mh.get(), &rate, &channels, &encoding), MPG123_OK);
  return mh;
}

std::vector<std::int64_t> IndexOf(mpg123_handle* mh, off_t* step) {
  off_t* offsets = nullptr;
  std::size_t fill = 0;
  EXPECT_EQ(mpg123_index(mh, &offsets, step, &fill), MPG123_OK);
  return std::vector<std::int64_t>(offsets, offsets + fill);
}

// Where libmpg123 finds every frame of the whole stream.
std::vector<std::int64_t> LibraryOffsets(int fd) {
  Handle mh = Opened(fd);
  EXPECT_EQ(mpg123_scan(mh.get()), MPG123_OK);
  off_t step = 0;
  auto offsets = IndexOf(mh.get(), &step);
  EXPECT_EQ(step, 1) << "the fixtures are kept below libmpg123's first index growth";
  return offsets;
}

// Where our walk finds them, every `step`-th up to `last_frame`, from the
// first frame libmpg123 knows once the stream is open.
MpegFrameIndex Walked(int fd, std::size_t file_bytes, std::int64_t step, std::int64_t last_frame) {
  Handle mh = Opened(fd);
  off_t library_step = 0;
  const auto known = IndexOf(mh.get(), &library_step);
  EXPECT_EQ(known.size(), 1u);
  MpegFrameIndex index{step, {known.at(0)}};
  BufferedFileReader reader(dup(fd), static_cast<off_t>(file_bytes));
  WalkMpegFrames(reader, last_frame, index);
  return index;
}

struct WalkCase {
  const char* name;
  Bytes stream;
  int frames_walked;  // all of them for a regular stream; those before the oddity otherwise
};

TEST(MpegFrameWalk, FindsEachFrameWhereLibmpg123Does) {
  const Bytes stereo_to_mono = Join({VbrFrames(40), Mpeg1Frame(9, false, 0xC4), VbrFrames(10)});
  Bytes crc_on_some;
  for (int i = 0; i < 60; ++i) Append(crc_on_some, Mpeg1Frame(9, i % 2 != 0, 0x44, i % 4 ? 0xFB : 0xFA));
  Bytes mpeg2_mono, mpeg25, layer2, layer1, free_format;
  for (int i = 0; i < 300; ++i) {
    // MPEG-2 22.05 kHz mono, 8 to 160 kbit/s: 72 * kbps * 1000 / 22050.
    static constexpr int kLsf[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    const int index = 1 + i % 14;
    Append(mpeg2_mono, Frame(0xF3, static_cast<std::uint8_t>(index << 4 | (i % 2) << 1), 0xC4,
                             72 * kLsf[index] * 1000 / 22050 + i % 2));
    // MPEG-2.5 8 kHz, 8 kbit/s.
    Append(mpeg25, Frame(0xE3, 0x18, 0xC4, 72));
    // MPEG-1 Layer II 48 kHz 192 kbit/s: 144 * 192000 / 48000.
    Append(layer2, Frame(0xFD, 0xA4, 0x04, 576));
    // MPEG-1 Layer I 44.1 kHz 448 kbit/s: (12 * 448000 / 44100 + padding) * 4.
    Append(layer1, Frame(0xFF, static_cast<std::uint8_t>(0xE0 | (i % 2) << 1), 0x04,
                         (121 + i % 2) * 4));
    Append(free_format, Frame(0xFB, 0x00, 0x44, 500));
  }
  const Bytes id3v1 = [] {
    Bytes tag(128, 0);
    std::memcpy(tag.data(), "TAG", 3);
    return tag;
  }();
  const Bytes at_48k = [] {
    Bytes all;
    for (int i = 0; i < 30; ++i) Append(all, Frame(0xFB, 0x94, 0x44, 384));
    return all;
  }();
  const Bytes cut = Cbr128(100);

  const WalkCase cases[] = {
      {"MPEG-1 CBR with LAME's padding", Cbr128(500), 500},
      {"every bit rate in turn", VbrFrames(700), 700},
      {"an Info frame in front is not a frame", Join({InfoFrame(), VbrFrames(300)}), 300},
      {"behind an ID3v2 tag", Join({Id3Tag(1000), VbrFrames(300)}), 300},
      {"an ID3v1 tag at the end", Join({VbrFrames(300), id3v1}), 300},
      {"CRC on some frames only", crc_on_some, 60},
      {"MPEG-2 22.05 kHz mono VBR", mpeg2_mono, 300},
      {"MPEG-2.5 8 kHz", mpeg25, 300},
      {"Layer II", layer2, 300},
      {"Layer I, padded every other frame", layer1, 300},
      {"the last frame cut short", Bytes(cut.begin(), cut.end() - 100), 99},
      // Where libmpg123 resyncs, reports a new format or guesses sizes, the
      // walk hands over.
      {"junk between frames", Join({VbrFrames(100), Bytes(300, 0x11), VbrFrames(100, 100)}), 100},
      {"an ID3v2 tag between frames", Join({VbrFrames(100), Id3Tag(200), VbrFrames(50)}), 100},
      {"another sampling rate stitched on", Join({VbrFrames(100), at_48k}), 100},
      {"stereo, then mono", stereo_to_mono, 40},
      {"free format", free_format, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = MemoryFile(c.stream);
    const auto library = LibraryOffsets(fd);
    const MpegFrameIndex ours = Walked(fd, c.stream.size(), 1, 1 << 20);
    close(fd);
    ASSERT_EQ(ours.offsets.size(), static_cast<std::size_t>(c.frames_walked));
    ASSERT_LE(ours.offsets.size(), library.size());
    EXPECT_EQ(ours.offsets, std::vector<std::int64_t>(library.begin(),
                                                      library.begin() + c.frames_walked));
  }
}

TEST(MpegFrameWalk, KeepsEveryStepthFrameUpToTheTarget) {
  const Bytes stream = Join({InfoFrame(), VbrFrames(500)});
  const int fd = MemoryFile(stream);
  const auto library = LibraryOffsets(fd);
  ASSERT_EQ(library.size(), 500u);
  struct StepCase {
    std::int64_t step, last_frame;
  } const steps[] = {{4, 50}, {4, 48}, {64, 499}, {64, 1000}, {7, 0}};
  for (const auto& s : steps) {
    SCOPED_TRACE(testing::Message() << "step " << s.step << " up to " << s.last_frame);
    const MpegFrameIndex ours = Walked(fd, stream.size(), s.step, s.last_frame);
    std::vector<std::int64_t> expected;
    for (std::int64_t frame = 0; frame <= std::min<std::int64_t>(s.last_frame, 499); frame += s.step)
      expected.push_back(library[static_cast<std::size_t>(frame)]);
    EXPECT_EQ(ours.offsets, expected);
  }
  close(fd);
}

}  // namespace
