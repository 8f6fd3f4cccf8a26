#include "SoundFileSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

// libsndfile's "no error" text, which it also gives when it kept no reason.
bool IsUsefulText(const char* text) {
  return text != nullptr && *text != '\0' && std::strcmp(text, "No Error.") != 0;
}

}  // namespace

std::unique_ptr<SoundFileSource> SoundFileSource::Open(const std::string& path) {
  // O_NONBLOCK: a FIFO without a writer, or a device, must not hang the
  // open; only regular files go on to the decoder.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) throw SoundFileError(std::strerror(errno));
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    // Anything else (a FIFO, a device) would never end or never start.
    throw SoundFileError("Not a regular file");
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);

  // The reader owns the descriptor from here on and closes it, after
  // libsndfile is done with it.
  auto reader = std::make_unique<BufferedFileReader>(fd, status.st_size);
  SF_INFO info = {};
  SNDFILE* file = sf_open_virtual(&BufferedFileReader::Callbacks(), SFM_READ, &info, reader.get());
  if (file == nullptr) {
    const char* text = sf_strerror(nullptr);
    throw SoundFileError(IsUsefulText(text) ? text : "");
  }
  if (info.samplerate <= 0 || info.channels <= 0) {
    sf_close(file);
    throw SoundFileError("");
  }
  return std::unique_ptr<SoundFileSource>(new SoundFileSource(file, info, std::move(reader)));
}

SoundFileSource::~SoundFileSource() { sf_close(file_); }

bool SoundFileSource::Seek(std::int64_t frame) {
  return sf_seek(file_, frame, SEEK_SET) == frame;
}

std::int64_t SoundFileSource::Read(float* buffer, std::int64_t frames) {
  const sf_count_t read = sf_readf_float(file_, buffer, frames);
  return read > 0 ? read : 0;
}
