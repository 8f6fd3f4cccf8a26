// The decoders' file reader: whatever mix of seeks, reads and peeks a
// decoder makes, with or without a long run growing the reads, every byte
// handed out is the file's byte at that place.
#include "platform/linux/decode/BufferedFileReader.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Bytes that tell their place: no two nearby offsets hold the same run.
Bytes Contents(std::size_t size) {
  Bytes bytes(size);
  std::uint32_t x = 12345;
  for (auto& b : bytes) b = static_cast<std::uint8_t>((x = x * 1103515245 + 12345) >> 16);
  return bytes;
}

std::unique_ptr<BufferedFileReader> ReaderOf(const Bytes& contents) {
  const int fd = memfd_create("reader", MFD_CLOEXEC);
  EXPECT_EQ(write(fd, contents.data(), contents.size()), static_cast<ssize_t>(contents.size()));
  return std::make_unique<BufferedFileReader>(fd, static_cast<off_t>(contents.size()));
}

struct Walk {
  const char* name;
  bool long_run;
  int steps;
  std::int64_t largest_jump;   // forward; backward jumps are a tenth of it
  std::int64_t largest_read;
};

// Steps of every size around the buffer's: a decoder's headers and bodies,
// a walk over frames, reads larger than any buffer, jumps back.
const Walk kWalks[] = {
    {"frame by frame", false, 4000, 2000, 1500},
    {"frame by frame in a long run", true, 4000, 2000, 1500},
    {"large reads and jumps", false, 400, 400000, 300000},
    {"large reads and jumps in a long run", true, 400, 400000, 300000},
    {"peeks along a walk in a long run", true, 8000, 700, 4},
};

TEST(BufferedFileReader, HandsOutTheFilesBytesWhereverItIsRead) {
  const Bytes contents = Contents(3 * 1024 * 1024 + 17);
  const std::int64_t size = static_cast<std::int64_t>(contents.size());
  for (const auto& walk : kWalks) {
    SCOPED_TRACE(walk.name);
    auto reader = ReaderOf(contents);
    std::mt19937 random(7);
    std::unique_ptr<BufferedFileReader::LongRun> run;
    if (walk.long_run) run = std::make_unique<BufferedFileReader::LongRun>(*reader);
    std::int64_t at = 0;
    const bool peeks = walk.largest_read <= 4;
    for (int i = 0; i < walk.steps; ++i) {
      const std::int64_t jump = std::uniform_int_distribution<std::int64_t>(
          -walk.largest_jump / 10, walk.largest_jump)(random);
      at = std::clamp<std::int64_t>(at + jump, 0, size + 100);
      const std::int64_t count =
          std::uniform_int_distribution<std::int64_t>(1, walk.largest_read)(random);
      const std::int64_t expected = std::clamp<std::int64_t>(size - at, 0, count);
      if (peeks) {
        const std::uint8_t* got = reader->Peek(at, static_cast<std::size_t>(count));
        ASSERT_EQ(got != nullptr, expected == count) << "at " << at;
        if (got) {
          ASSERT_EQ(Bytes(got, got + count), Bytes(&contents[at], &contents[at] + count));
        }
        continue;
      }
      ASSERT_EQ(reader->Seek(at, SEEK_SET), at);
      Bytes got(static_cast<std::size_t>(count));
      ASSERT_EQ(reader->Read(got.data(), count), expected) << "at " << at;
      ASSERT_EQ(reader->Tell(), at + expected);
      got.resize(static_cast<std::size_t>(expected));
      ASSERT_EQ(got, Bytes(contents.begin() + std::min(at, size),
                           contents.begin() + std::min(at, size) + expected))
          << "at " << at;
      at += expected;
      if (i == walk.steps / 2) run.reset();  // the run ends part-way; reads go on as before
    }
  }
}

TEST(BufferedFileReader, AReadAfterALongRunEndsCarriesOnWhereTheRunLeftIt) {
  const Bytes contents = Contents(2 * 1024 * 1024);
  auto reader = ReaderOf(contents);
  Bytes got(1000);
  {
    BufferedFileReader::LongRun run(*reader);
    // Far enough on for the reads to have grown to their largest.
    for (int i = 0; i < 1500; ++i) ASSERT_EQ(reader->Read(got.data(), 1000), 1000);
  }
  ASSERT_EQ(reader->Tell(), 1500000);
  ASSERT_EQ(reader->Read(got.data(), 1000), 1000);
  EXPECT_EQ(got, Bytes(contents.begin() + 1500000, contents.begin() + 1501000));
}

// Offsets come from the file (a tag's length, an index entry): a crafted
// one near the limits must be refused cleanly, never overflow.
constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kSmallest = std::numeric_limits<std::int64_t>::min();

struct SeekCase {
  const char* name;
  std::int64_t from;  // where the reader stands before the seek
  std::int64_t offset;
  int whence;
  std::int64_t result;
  std::int64_t after;  // where it stands then
};

const SeekCase kSeeks[] = {
    {"before the start", 0, -1, SEEK_SET, -1, 0},
    {"back from the end", 0, -10, SEEK_END, 90, 90},
    {"on past the end", 90, 20, SEEK_CUR, 110, 110},
    {"back before the start from here", 10, -11, SEEK_CUR, -1, 10},
    {"the lowest offset from here", 10, kSmallest, SEEK_CUR, -1, 10},
    {"as far as a position reaches", 0, kLargest, SEEK_SET, kLargest, kLargest},
    {"beyond what a position holds, from here", 10, kLargest, SEEK_CUR, -1, 10},
    {"beyond what a position holds, from the end", 0, kLargest, SEEK_END, -1, 0},
    {"beyond what a position holds, from far on", kLargest, 1, SEEK_CUR, -1, kLargest},
};

TEST(BufferedFileReader, SeeksAsLseekDoes) {
  for (const SeekCase& c : kSeeks) {
    SCOPED_TRACE(c.name);
    auto reader = ReaderOf(Contents(100));
    ASSERT_EQ(reader->Seek(c.from, SEEK_SET), c.from);
    EXPECT_EQ(reader->Seek(c.offset, c.whence), c.result);
    EXPECT_EQ(reader->Tell(), c.after);
    std::uint8_t byte;
    EXPECT_EQ(reader->Read(&byte, 1), c.after < 100 ? 1 : 0);
  }
}

struct PeekCase {
  const char* name;
  std::int64_t offset;
  std::size_t count;
  bool found;
};

const PeekCase kPeeks[] = {
    {"the last byte", 99, 1, true},
    {"over the end", 99, 2, false},
    {"before the start", -1, 1, false},
    {"where an offset ends beyond what a position holds", kLargest - 1, 4, false},
};

TEST(BufferedFileReader, PeeksOnlyInsideTheFile) {
  const Bytes contents = Contents(100);
  for (const PeekCase& c : kPeeks) {
    SCOPED_TRACE(c.name);
    auto reader = ReaderOf(contents);
    std::uint8_t byte;
    ASSERT_EQ(reader->Read(&byte, 1), 1);  // the whole file is in the buffer now
    const std::uint8_t* got = reader->Peek(c.offset, c.count);
    ASSERT_EQ(got != nullptr, c.found);
    if (got) {
      EXPECT_EQ(Bytes(got, got + c.count),
                Bytes(&contents[c.offset], &contents[c.offset] + c.count));
    }
  }
}

}  // namespace
