// A regular file read through a buffer of our own, for libsndfile's virtual
// I/O. libsndfile reads a plain descriptor with one read() per request, and
// its MP3 decoder asks for every frame's header and body separately; a seek
// 55 minutes into a VBR file (where libmpg123 walks every frame to land on
// the exact sample) cost 250,000 system calls and half a second that way;
// through a 64 KiB buffer the first sound there comes about 30 ms later than
// 5 s into the same file.
#pragma once

#include <sndfile.h>
#include <sys/types.h>

#include <cstddef>
#include <vector>

class BufferedFileReader {
 public:
  // Takes over `fd`, an open regular file of `size` bytes; closes it when
  // destroyed.
  BufferedFileReader(int fd, off_t size);
  ~BufferedFileReader();
  BufferedFileReader(const BufferedFileReader&) = delete;
  BufferedFileReader& operator=(const BufferedFileReader&) = delete;

  // The callbacks for sf_open_virtual, with `this` as their user data.
  static SF_VIRTUAL_IO& Callbacks();

 private:
  sf_count_t Seek(sf_count_t offset, int whence);
  sf_count_t Read(void* destination, sf_count_t count);

  int fd_;
  off_t size_;
  off_t position_ = 0;          // where the next Read starts
  std::vector<char> buffer_;
  off_t buffer_start_ = 0;      // file offset of buffer_[0]
  std::size_t buffer_length_ = 0;
};
