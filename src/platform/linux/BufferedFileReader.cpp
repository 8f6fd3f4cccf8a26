/*
 * Answers libsndfile's requests from one stretch of the file held in memory, refilled by pread at
 * the reader's own position. The callbacks turn the user pointer back into the reader. Seeking
 * moves just that position, so it costs no system call and leaves the buffer usable if the next
 * read falls inside it.
 */
#include "BufferedFileReader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Large enough that the per-call cost vanishes, small enough to stay in the
// cache and to cost nothing in resident memory.
constexpr std::size_t kBufferBytes = 64 * 1024;

BufferedFileReader& Self(void* user) { return *static_cast<BufferedFileReader*>(user); }

}  // namespace

BufferedFileReader::BufferedFileReader(int fd, off_t size)
    : fd_(fd), size_(size), buffer_(kBufferBytes) {}

BufferedFileReader::~BufferedFileReader() { close(fd_); }

sf_count_t BufferedFileReader::Seek(sf_count_t offset, int whence) {
  off_t base = whence == SEEK_CUR ? position_ : whence == SEEK_END ? size_ : 0;
  // Checked before the position changes, so a refused seek leaves it alone; a target past the end
  // is accepted.
  if (offset < -base) return -1;
  position_ = base + offset;
  return position_;
}

sf_count_t BufferedFileReader::Read(void* destination, sf_count_t count) {
  char* out = static_cast<char*>(destination);
  sf_count_t done = 0;
  while (done < count) {
    const off_t end = buffer_start_ + static_cast<off_t>(buffer_length_);
    // With bytes 0 to 65535 held, 100 bytes wanted at 65500 take 36 here; the loop then refills
    // for the other 64.
    if (position_ >= buffer_start_ && position_ < end) {
      const std::size_t take = static_cast<std::size_t>(
          std::min<sf_count_t>(count - done, end - position_));
      std::memcpy(out + done, buffer_.data() + (position_ - buffer_start_), take);
      done += static_cast<sf_count_t>(take);
      position_ += static_cast<off_t>(take);
      continue;
    }
    // A request as large as the buffer gains nothing from copying.
    if (count - done >= static_cast<sf_count_t>(buffer_.size())) {
      const ssize_t got = pread(fd_, out + done, static_cast<std::size_t>(count - done), position_);
      if (got < 0 && errno == EINTR) continue;
      // End of file and errors look alike to the caller: a short count, or 0.
      if (got <= 0) break;
      done += got;
      position_ += got;
      continue;
    }
    const ssize_t got = pread(fd_, buffer_.data(), buffer_.size(), position_);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    // Nothing is consumed yet; the next pass copies from the new contents.
    buffer_start_ = position_;
    buffer_length_ = static_cast<std::size_t>(got);
  }
  return done;
}

SF_VIRTUAL_IO& BufferedFileReader::Callbacks() {
  // One table serves every reader, since the lambdas capture nothing.
  static SF_VIRTUAL_IO callbacks = {
      /*get_filelen=*/[](void* user) -> sf_count_t { return Self(user).size_; },
      /*seek=*/[](sf_count_t offset, int whence, void* user) { return Self(user).Seek(offset, whence); },
      /*read=*/[](void* ptr, sf_count_t count, void* user) { return Self(user).Read(ptr, count); },
      /*write=*/[](const void*, sf_count_t, void*) -> sf_count_t { return 0; },
      /*tell=*/[](void* user) -> sf_count_t { return Self(user).position_; },
  };
  return callbacks;
}
