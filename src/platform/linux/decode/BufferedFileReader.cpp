#include "platform/linux/decode/BufferedFileReader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

namespace {

// The most a long run reads at once. Reading an hour's MP3 (60 MB) from the
// page cache took 17 ms of CPU in 16 KiB reads, 8.6 ms in 64 KiB reads and
// 7 ms in 256 KiB reads; beyond that it gains nothing.
constexpr std::size_t kLongRunBytes = 256 * 1024;

}  // namespace

BufferedFileReader::BufferedFileReader(int fd, off_t size) : fd_(fd), size_(size) {
  Reallocate(kBufferBytes);
}

BufferedFileReader::~BufferedFileReader() { close(fd_); }

std::int64_t BufferedFileReader::Seek(std::int64_t offset, int whence) {
  const off_t base = whence == SEEK_CUR ? position_ : whence == SEEK_END ? size_ : 0;
  // The offset comes from the file itself (a tag's or an index's length):
  // one beyond what a position can hold is refused, as lseek refuses it.
  if (offset < -base || offset > std::numeric_limits<off_t>::max() - base) return -1;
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
      std::memcpy(out + done, buffer_.get() + (position_ - buffer_start_), take);
      done += static_cast<std::int64_t>(take);
      position_ += static_cast<off_t>(take);
      continue;
    }
    // A request as large as the buffer gains nothing from copying.
    if (count - done >= static_cast<std::int64_t>(capacity_)) {
      const ssize_t got = pread(fd_, out + done, static_cast<std::size_t>(count - done), position_);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += got;
      position_ += got;
      continue;
    }
    if (!Refill()) break;
  }
  return done;
}

const std::uint8_t* BufferedFileReader::Peek(std::int64_t offset, std::size_t count) {
  if (offset < 0 || count > kBufferBytes ||
      offset > std::numeric_limits<off_t>::max() - static_cast<off_t>(count))
    return nullptr;
  const auto inside = [&] {
    return offset >= buffer_start_ &&
           offset + static_cast<off_t>(count) <= buffer_start_ + static_cast<off_t>(buffer_length_);
  };
  if (!inside()) {
    position_ = offset;
    if (!Refill() || !inside()) return nullptr;
  }
  return reinterpret_cast<const std::uint8_t*>(buffer_.get()) + (offset - buffer_start_);
}

bool BufferedFileReader::Refill() {
  // On from the last read: from just after it, or from within it for a
  // request that runs over its end.
  const off_t end = buffer_start_ + static_cast<off_t>(buffer_length_);
  const bool straight_on = buffer_length_ == capacity_ && position_ > buffer_start_ &&
                           position_ <= end + static_cast<off_t>(capacity_);
  if (long_run_ && straight_on && capacity_ < kLongRunBytes)
    Reallocate(std::min(2 * capacity_, kLongRunBytes));
  for (;;) {
    const ssize_t got = pread(fd_, buffer_.get(), capacity_, position_);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    buffer_start_ = position_;
    buffer_length_ = static_cast<std::size_t>(got);
    return true;
  }
}

// Keeps what the buffer holds from the read position on, as much as fits.
// Without the memory it stays as it was: a buffer of another size only
// changes how often the file is read.
void BufferedFileReader::Reallocate(std::size_t capacity) {
  std::unique_ptr<char[]> fresh(new (std::nothrow) char[capacity]);
  if (!fresh) return;
  const off_t end = buffer_start_ + static_cast<off_t>(buffer_length_);
  const off_t from = std::clamp(position_, buffer_start_, end);
  const std::size_t keep = std::min(capacity, static_cast<std::size_t>(end - from));
  if (keep > 0) std::memcpy(fresh.get(), buffer_.get() + (from - buffer_start_), keep);
  buffer_ = std::move(fresh);
  capacity_ = capacity;
  buffer_start_ = from;
  buffer_length_ = keep;
}

BufferedFileReader::LongRun::LongRun(BufferedFileReader& reader) : reader_(reader) {
  reader_.long_run_ = true;
}

BufferedFileReader::LongRun::~LongRun() {
  reader_.long_run_ = false;
  if (reader_.capacity_ > kBufferBytes) reader_.Reallocate(kBufferBytes);
}
