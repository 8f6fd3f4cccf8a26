// A regular file read through a buffer of our own, for the decoders' I/O
// callbacks. Decoders ask for every frame's header and body separately; a
// seek 55 minutes into a VBR MP3 (where libmpg123 walks every frame to land
// on the exact sample) cost 250,000 system calls and half a second with one
// read() per request; through a 64 KiB buffer the first sound there comes
// about 30 ms later than 5 s into the same file.
//
// Threads: one thread at a time, like the source that reads through it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

class BufferedFileReader {
 public:
  // Takes over `fd`, an open regular file of `size` bytes; closes it when
  // destroyed.
  BufferedFileReader(int fd, off_t size);
  ~BufferedFileReader();
  BufferedFileReader(const BufferedFileReader&) = delete;
  BufferedFileReader& operator=(const BufferedFileReader&) = delete;

  std::int64_t Size() const { return size_; }
  std::int64_t Tell() const { return position_; }
  // As lseek: SEEK_SET, SEEK_CUR or SEEK_END; returns the new position, or
  // -1 (and stays) for a position before the start. Past the end is allowed
  // and reads nothing.
  std::int64_t Seek(std::int64_t offset, int whence);
  // Reads up to `count` bytes; returns how many, less only at the end of
  // the file or on a read error.
  std::int64_t Read(void* destination, std::int64_t count);

 private:
  int fd_;
  off_t size_;
  off_t position_ = 0;          // where the next Read starts
  std::vector<char> buffer_;
  off_t buffer_start_ = 0;      // file offset of buffer_[0]
  std::size_t buffer_length_ = 0;
};
