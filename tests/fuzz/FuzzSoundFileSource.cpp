// Arbitrary bytes as the contents of the file the player is asked to play,
// through a chain of the player's decoders (FuzzedDecoders, one list per
// fuzz target: see FuzzedDecoders.h): open it, read some, seek the
// ways playback can (a segment start, back to the beginning, the last frame,
// past the end) and read again, as the Linux player does. Whatever the
// decoders make of the bytes, opening either fails with an exception or
// gives a source whose reads stay inside the buffer they were given.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzedDecoders.h"
#include "platform/linux/decode/SoundDecoderChain.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

// A memory file rather than a file in /tmp: nothing is left behind and the
// path is opened exactly as a user's path is.
class MemoryFile {
 public:
  MemoryFile(const std::uint8_t* data, std::size_t size)
      : fd_(memfd_create("fuzz-sound", MFD_CLOEXEC)) {
    Require(fd_ >= 0);
    for (std::size_t done = 0; done < size;) {
      const ssize_t n = write(fd_, data + done, size - done);
      Require(n > 0);
      done += static_cast<std::size_t>(n);
    }
  }
  ~MemoryFile() { close(fd_); }
  std::string Path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
};

// Enough to cross several decoder blocks, few enough that a file claiming
// hours of sound does not stall the run.
constexpr std::int64_t kChunkFrames = 1024;
constexpr std::int64_t kChunksPerRead = 8;

void ReadSome(SoundSource& source, std::vector<float>& buffer) {
  for (std::int64_t i = 0; i < kChunksPerRead; ++i) {
    // A guard float after the room the call may fill.
    const std::size_t room = static_cast<std::size_t>(kChunkFrames * source.Channels());
    buffer.assign(room + 1, 0.0f);
    buffer[room] = 1234.5f;
    const std::int64_t read = source.Read(buffer.data(), kChunkFrames);
    Require(read >= 0 && read <= kChunkFrames);
    Require(buffer[room] == 1234.5f);
    if (read == 0) return;
  }
}

void ReadAndSeek(SoundSource& source, std::size_t size) {
  std::vector<float> buffer;
  ReadSome(source, buffer);

  // A stream that does not know its length is sought as if it were as long
  // as it has bytes (more frames than any real stream of that size).
  const std::int64_t frames = source.Frames() == SoundSource::kUnknownLength
                                  ? static_cast<std::int64_t>(size)
                                  : source.Frames();
  Require(frames >= 0);
  // libsndfile reports the largest count for a stream of unknown length.
  const std::int64_t after_end = frames < INT64_MAX ? frames + 1 : frames;
  const std::int64_t targets[] = {frames / 2, 0, std::max<std::int64_t>(frames - 1, 0), frames,
                                  after_end,
                                  static_cast<std::int64_t>(size) % (frames > 0 ? frames : 1)};
  for (const std::int64_t target : targets) {
    if (source.Seek(target)) ReadSome(source, buffer);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const MemoryFile file(data, size);
  std::unique_ptr<SoundSource> source;
  try {
    source = OpenSoundSource(file.Path(), FuzzedDecoders());
  } catch (const SoundFileError&) {
    return 0;
  }
  Require(source->Rate() > 0 && source->Channels() > 0);
  // A decoder may also give up on the way (the player reports it as the
  // play's failure).
  try {
    ReadAndSeek(*source, size);
  } catch (const SoundFileError&) {
  }
  return 0;
}
