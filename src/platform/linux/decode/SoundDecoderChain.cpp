#include "platform/linux/decode/SoundDecoderChain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

int OpenRegularFile(const std::string& path) {
  // O_NONBLOCK: a FIFO without a writer, or a device, must not hang the
  // open; only regular files go on to the decoders.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) throw SoundFileError(std::strerror(errno));
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    // Anything else (a FIFO, a device) would never end or never start.
    throw SoundFileError("Not a regular file");
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

std::unique_ptr<SoundSource> OpenSoundSource(const std::string& path,
                                             std::span<const SoundDecoder> decoders) {
  return OpenSoundSource(OpenRegularFile(path), path, decoders);
}

std::unique_ptr<SoundSource> OpenSoundSource(int fd, const std::string& name,
                                             std::span<const SoundDecoder> decoders) {
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    throw SoundFileError("Not a regular file");
  }
  // The reader owns the descriptor from here on and closes it.
  SoundFileInput file{std::make_unique<BufferedFileReader>(fd, status.st_size), name, {}};
  // The first decoder that recognised the file knows best why it cannot be
  // played; a later one that merely failed to make sense of it knows less.
  std::optional<SoundFileError> first_reason;
  for (const SoundDecoder& decoder : decoders) {
    if (!file.reader) break;  // a decoder took the file and then gave up
    file.reader->Seek(0, SEEK_SET);
    try {
      if (auto source = decoder.open(file)) return source;
    } catch (const SoundFileError& error) {
      if (!first_reason) first_reason = error;
    }
  }
  if (first_reason) throw *first_reason;
  throw SoundFileError(kFormatNotRecognisedText);
}
