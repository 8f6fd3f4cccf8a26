// A regular file read through a buffer of our own, for the decoders' I/O
// callbacks. Decoders ask for every frame's header and body separately; a
// seek 55 minutes into a VBR MP3 (where libmpg123 walks every frame to land
// on the exact sample) cost 250,000 system calls and half a second with one
// read() per request. A long walk like that is announced with a LongRun,
// which lets the reads grow while they carry straight on.
//
// Threads: one thread at a time, like the source that reads through it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>

class BufferedFileReader {
 public:
  // Takes over `fd`, an open regular file of `size` bytes; closes it when
  // destroyed.
  BufferedFileReader(int fd, off_t size);
  // The buffer's size, and the most one Peek looks at. Every page of the
  // buffer is touched by the first read and stays resident for the whole
  // play: 64 KiB were the largest single item on our heap. At 16 KiB a
  // 10 s 128 kbit/s MP3 takes 10 reads instead of 3.
  static constexpr std::size_t kBufferBytes = 16 * 1024;
  ~BufferedFileReader();
  BufferedFileReader(const BufferedFileReader&) = delete;
  BufferedFileReader& operator=(const BufferedFileReader&) = delete;

  std::int64_t Size() const { return size_; }
  std::int64_t Tell() const { return position_; }
  // As lseek: SEEK_SET, SEEK_CUR or SEEK_END; returns the new position, or
  // -1 (and stays) for a position before the start or beyond what a
  // position can hold. Past the end is allowed and reads nothing.
  std::int64_t Seek(std::int64_t offset, int whence);
  // Reads up to `count` bytes; returns how many, less only at the end of
  // the file or on a read error.
  std::int64_t Read(void* destination, std::int64_t count);

  // The `count` bytes at `offset` (no more than kBufferBytes), read into the
  // buffer when they are not there yet; nullptr when the file ends before
  // them. Valid until the next call; leaves the position anywhere. For a
  // walk that only looks at a few bytes here and there.
  const std::uint8_t* Peek(std::int64_t offset, std::size_t count);

  // While one lives, each read from the file that carries straight on from
  // the one before reads twice as much, up to a few hundred KiB: a walk over
  // tens of MB costs a few hundred system calls instead of thousands. The
  // larger buffer is given back when it ends, so a play's memory does not
  // keep it. Not nested.
  class LongRun {
   public:
    explicit LongRun(BufferedFileReader& reader);
    ~LongRun();
    LongRun(const LongRun&) = delete;
    LongRun& operator=(const LongRun&) = delete;

   private:
    BufferedFileReader& reader_;
  };

 private:
  bool Refill();
  void Reallocate(std::size_t capacity);

  int fd_;
  off_t size_;
  off_t position_ = 0;          // where the next Read starts
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
  off_t buffer_start_ = 0;      // file offset of buffer_[0]
  std::size_t buffer_length_ = 0;
  bool long_run_ = false;
};
