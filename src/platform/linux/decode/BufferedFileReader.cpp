#include "platform/linux/decode/BufferedFileReader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Every page of the buffer is touched by the first read and stays resident
// for the whole play: 64 KiB were the largest single item on our heap. At
// 16 KiB a 10 s 128 kbit/s MP3 takes 10 reads instead of 3, and walking the
// frame headers 55 min into an hour-long VBR file about 5000 instead of
// 1300, a few milliseconds of system calls against the page cache.
constexpr std::size_t kBufferBytes = 16 * 1024;

}  // namespace

BufferedFileReader::BufferedFileReader(int fd, off_t size)
    : fd_(fd), size_(size), buffer_(kBufferBytes) {}

BufferedFileReader::~BufferedFileReader() { close(fd_); }

std::int64_t BufferedFileReader::Seek(std::int64_t offset, int whence) {
  const off_t base = whence == SEEK_CUR ? position_ : whence == SEEK_END ? size_ : 0;
  if (offset < -base) return -1;
  position_ = base + offset;
  return position_;
}

std::int64_t BufferedFileReader::Read(void* destination, std::int64_t count) {
  char* out = static_cast<char*>(destination);
  std::int64_t done = 0;
  while (done < count) {
    const off_t end = buffer_start_ + static_cast<off_t>(buffer_length_);
    if (position_ >= buffer_start_ && position_ < end) {
      const std::size_t take = static_cast<std::size_t>(
          std::min<std::int64_t>(count - done, end - position_));
      std::memcpy(out + done, buffer_.data() + (position_ - buffer_start_), take);
      done += static_cast<std::int64_t>(take);
      position_ += static_cast<off_t>(take);
      continue;
    }
    // A request as large as the buffer gains nothing from copying.
    if (count - done >= static_cast<std::int64_t>(buffer_.size())) {
      const ssize_t got = pread(fd_, out + done, static_cast<std::size_t>(count - done), position_);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += got;
      position_ += got;
      continue;
    }
    const ssize_t got = pread(fd_, buffer_.data(), buffer_.size(), position_);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    buffer_start_ = position_;
    buffer_length_ = static_cast<std::size_t>(got);
  }
  return done;
}
