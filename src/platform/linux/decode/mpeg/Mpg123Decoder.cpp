#include "platform/linux/decode/mpeg/Mpg123Decoder.h"

#include <mpg123.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <vector>

#include "platform/linux/decode/HeldBackTail.h"
#include "platform/linux/decode/mpeg/MpegFrameWalk.h"

namespace {

// What libmpg123 reads through: the file, and whether it ran into the end
// inside a frame. libmpg123 asks for a frame's 4-byte header and then for
// its body, so a whole stream ends between two requests and one cut short
// ends inside a body. A header request that comes back short found fewer
// bytes than any frame has: the stray byte or lone sync word that follows
// many a whole stream, not a frame of it.
struct StreamInput {
  std::unique_ptr<BufferedFileReader> reader;
  // Where libmpg123's byte 0 is in the file: past the junk in front of a
  // stream found behind it, so that libmpg123 starts on the first frame
  // rather than giving up on the junk (or resyncing inside it).
  std::int64_t origin = 0;
  bool cut_short = false;
};

StreamInput& Input(void* handle) { return *static_cast<StreamInput*>(handle); }

mpg123_ssize_t ReadCallback(void* handle, void* destination, size_t count) {
  StreamInput& input = Input(handle);
  const auto wanted = static_cast<std::int64_t>(count);
  const std::int64_t got = input.reader->Read(destination, wanted);
  if (got >= 0 && got < wanted && wanted > kMpegFrameHeaderBytes) input.cut_short = true;
  return static_cast<mpg123_ssize_t>(got);
}

off_t SeekCallback(void* handle, off_t offset, int whence) {
  StreamInput& input = Input(handle);
  const std::int64_t position =
      input.reader->Seek(whence == SEEK_SET ? offset + input.origin : offset, whence);
  return position < input.origin ? -1 : static_cast<off_t>(position - input.origin);
}

struct HandleDeleter {
  void operator()(mpg123_handle* handle) const {
    mpg123_close(handle);
    mpg123_delete(handle);
  }
};
using Handle = std::unique_ptr<mpg123_handle, HandleDeleter>;

// QUIET: the library's notes about damaged frames (an odd ID3 frame, a seek
// into a bit reservoir) go nowhere; the player's only output is its error
// report. FORCE_FLOAT and no resampling: the stream's own rate and channels,
// as float, as every source gives them. Not GAPLESS: libmpg123 places the
// end of the padding by the Xing header's frame count, and a header that
// lies about it leaves a hole in the sound or the padding in; the padding
// is cut here instead, against the real end (see EncoderGap).
constexpr long kFlags = MPG123_QUIET | MPG123_FORCE_FLOAT;

// Layer III frames decoded and dropped before a seek's target. The bit
// reservoir reaches back up to 511 bytes of main data (255 in MPEG-2 and
// 2.5); libmpg123's default of 4 leaves the first frames after a seek wrong
// by up to full scale in low-rate files (measured up to -V 9 at 22.05 kHz
// mono). Enough frames to hold a full reservoir at the stream's smallest
// possible frame, plus the one whose overlap the first granule adds to: 9
// for MPEG-1 at 44.1 kHz, up to 31 for MPEG-2 at 24 kHz, and 32 when the
// bit rate is unknown. Each frame spared is decoding spared at the start of
// every segment.
constexpr long kMostPreframes = 32;

long SeekPreframes(const mpg123_frameinfo& info) {
  if (info.layer != 3) return 2;  // no reservoir; libmpg123 uses at most 2
  if (info.bitrate == 0 || info.rate <= 0) return kMostPreframes;
  const bool mpeg1 = info.version == MPG123_1_0;
  // The smallest frame: the lowest bit rate (32 kbit/s, or 8 in MPEG-2 and
  // 2.5; a free-format stream keeps its own throughout, which may be lower),
  // less the header, a CRC and the side information of a mono frame.
  const long kbps = std::min<long>(mpeg1 ? 32 : 8, info.bitrate);
  const long smallest_frame = (mpeg1 ? 144 : 72) * 1000 * kbps / info.rate;
  const long main_data = smallest_frame - 4 - 2 - (mpeg1 ? 17 : 9);
  const long reservoir = mpeg1 ? 511 : 255;
  if (main_data <= 0) return kMostPreframes;
  return std::min(kMostPreframes, (reservoir + main_data - 1) / main_data + 2);
}

// The frames between two offsets in the index handed to libmpg123: from the
// offset before a seek's target it reads on through at most this many
// frames. 64 keeps that to about 1.5 s of MPEG-1 and the index of an hour
// to 17 KB.
constexpr std::int64_t kIndexStep = 64;

// Before a seek beyond the frames libmpg123 has passed: walks the frame
// headers up to the one that holds `sample` and hands libmpg123 the
// offsets, so that it starts from the nearest instead of reading every
// frame on the way. Where the walk stops early, libmpg123 walks the rest.
// The reader is left where libmpg123 had it.
void IndexFramesUpTo(mpg123_handle* mh, StreamInput& input, std::int64_t sample) {
  BufferedFileReader& reader = *input.reader;
  const int samples_per_frame = mpg123_spf(mh);
  off_t* known = nullptr;
  off_t known_step = 0;
  std::size_t known_fill = 0;
  if (samples_per_frame <= 0 || sample < 0 ||
      mpg123_index(mh, &known, &known_step, &known_fill) != MPG123_OK || known == nullptr ||
      known_fill == 0 || known_step <= 0)
    return;
  const std::int64_t target = sample / samples_per_frame;
  const std::int64_t known_last = static_cast<std::int64_t>(known_fill - 1) * known_step;
  if (target <= known_last) return;

  // libmpg123's own entries at our step, which must be a multiple of its.
  MpegFrameIndex index;
  index.step = (kIndexStep + known_step - 1) / known_step * known_step;
  const std::int64_t every = index.step / known_step;
  for (std::size_t i = 0; i < known_fill; i += static_cast<std::size_t>(every))
    index.offsets.push_back(known[i] + input.origin);

  const std::int64_t position = reader.Tell();
  WalkMpegFrames(reader, target, index);
  reader.Seek(position, SEEK_SET);
  if (index.LastFrame() <= known_last) return;
  std::vector<off_t> offsets;
  for (const std::int64_t offset : index.offsets) offsets.push_back(offset - input.origin);
  mpg123_set_index(mh, offsets.data(), static_cast<off_t>(index.step), offsets.size());
}

// The samples the LAME tag says are no part of the sound: the encoder's
// delay plus the decoder's own at the start, the padding less the decoder's
// delay at the end. None when the stream does not say. The padding is only
// at the end the encoder wrote: a stream cut short keeps all it has.
struct EncoderGap {
  std::int64_t start = 0;
  std::int64_t end = 0;
};

EncoderGap ReadEncoderGap(mpg123_handle* mh) {
  long delay = -1, padding = -1, decoder_delay = -1;
  mpg123_getstate(mh, MPG123_ENC_DELAY, &delay, nullptr);
  mpg123_getstate(mh, MPG123_ENC_PADDING, &padding, nullptr);
  mpg123_getstate(mh, MPG123_DEC_DELAY, &decoder_delay, nullptr);
  if (delay < 0 || padding < 0 || decoder_delay < 0) return {};
  return {delay + decoder_delay, std::max(0L, padding - decoder_delay)};
}

// libmpg123's codes ("Error reading the stream. (code 18)") tell a person
// nothing. A stream that starts like MPEG audio but will not open is
// damaged; the one other reason is memory.
constexpr const char* kDamagedStreamText = "The MPEG audio stream is damaged.";

[[noreturn]] void ThrowOpenError(int code) {
  if (code == MPG123_OUT_OF_MEM) throw std::bad_alloc();
  throw SoundFileError(kDamagedStreamText);
}

class Mpg123Source final : public SoundSource {
 public:
  Mpg123Source(Handle handle, std::unique_ptr<StreamInput> input, int rate, int channels,
               EncoderGap gap)
      : input_(std::move(input)),
        handle_(std::move(handle)),
        rate_(rate),
        channels_(channels),
        gap_(gap),
        tail_(channels, gap.end) {}

  int Rate() const override { return rate_; }
  int Channels() const override { return channels_; }
  // libmpg123 gives mono or stereo, and nothing else.
  ChannelLayout Layout() const override { return DefaultChannelLayout(channels_); }
  std::int64_t Frames() const override { return kUnknownLength; }

  bool Seek(std::int64_t frame) override {
    tail_.Reset();
    input_->cut_short = false;
    format_changed_ = false;
    // libmpg123 lands on the exact sample: it finds the frame through its
    // index of the frames' offsets, walks on from there, and decodes the
    // frames before it that the bit reservoir reaches back into. Beyond the
    // end it stops there, which leaves nothing to read. Either walk reads
    // the file up to the target: 55 min into an hour, 50 MB.
    BufferedFileReader::LongRun walk(*input_->reader);
    IndexFramesUpTo(handle_.get(), *input_, frame + gap_.start);
    return mpg123_seek(handle_.get(), static_cast<off_t>(frame + gap_.start), SEEK_SET) >= 0;
  }

  std::int64_t Read(float* interleaved, std::int64_t frames) override {
    return tail_.Read(interleaved, frames, [this](float* out, std::int64_t wanted) {
      const std::int64_t decoded = DecodeUntrimmed(out, wanted);
      if (decoded == 0 && input_->cut_short) tail_.GiveOutTail();
      return decoded;
    });
  }

 private:
  std::int64_t DecodeUntrimmed(float* interleaved, std::int64_t frames) {
    const std::size_t frame_bytes = sizeof(float) * static_cast<std::size_t>(channels_);
    unsigned char* out = reinterpret_cast<unsigned char*>(interleaved);
    const std::size_t wanted = static_cast<std::size_t>(frames) * frame_bytes;
    std::size_t filled = 0;
    while (filled < wanted && !format_changed_) {
      std::size_t done = 0;
      const int result = mpg123_read(handle_.get(), out + filled, wanted - filled, &done);
      filled += done;
      if (result == MPG123_NEW_FORMAT) {
        // A stream stitched from others at another rate: it goes on only
        // while it keeps the rate the output was opened for. (The channels
        // never change: see OpenStream.)
        long rate = 0;
        int channels = 0, encoding = 0;
        mpg123_getformat(handle_.get(), &rate, &channels, &encoding);
        format_changed_ = rate != rate_ || channels != channels_;
        continue;
      }
      if (result != MPG123_OK || done == 0) break;  // the end, or a stream broken off
    }
    return static_cast<std::int64_t>(filled / frame_bytes);
  }

  std::unique_ptr<StreamInput> input_;  // outlives handle_, which reads through it
  Handle handle_;
  int rate_;
  int channels_;
  EncoderGap gap_;
  HeldBackTail tail_;
  bool format_changed_ = false;  // decoding has reached a part in another format
};

// A stream of a few frames that libmpg123 will not open: nothing but a
// VBR tag (damaged or not), or a frame with no whole one after it to be
// checked against. libmpg123 decodes nothing of it, as mpg123 itself does,
// and that silence is what plays: a play of no length that ends as a whole
// play does, in the stream's own rate and channels.
class SilentStream final : public SoundSource {
 public:
  explicit SilentStream(const MpegFrameHeader& first) : first_(first) {}
  int Rate() const override { return first_.rate; }
  int Channels() const override { return first_.mono ? 1 : 2; }
  ChannelLayout Layout() const override { return DefaultChannelLayout(Channels()); }
  std::int64_t Frames() const override { return 0; }
  bool Seek(std::int64_t) override { return true; }
  std::int64_t Read(float*, std::int64_t) override { return 0; }

 private:
  MpegFrameHeader first_;
};

// Too short for junk to pass for a stream: fewer bytes than the frames in
// a row that prove one behind junk.
bool TooShortToOpen(const MpegAudioStart& start, std::int64_t file_bytes) {
  const int frame_bytes = start.first.FrameBytes();
  return frame_bytes > 0 && file_bytes - start.offset < kMpegFramesInARow * frame_bytes;
}

struct OpenedStream {
  Handle handle;
  long rate = 0;
  int channels = 0;
};

// Opens the stream from the input's origin, in the channels of its first
// frame (`first`), with `extra_flags` on top of the usual ones; throws with
// the reason in words.
OpenedStream OpenStream(StreamInput& input, const MpegFrameHeader& first, long extra_flags) {
  input.reader->Seek(input.origin, SEEK_SET);
  int error = MPG123_OK;
  OpenedStream stream{Handle(mpg123_new(nullptr, &error))};
  if (!stream.handle) ThrowOpenError(error);
  mpg123_handle* mh = stream.handle.get();
  mpg123_param(mh, MPG123_FLAGS, kFlags | extra_flags, 0.0);

  // Float at any of the rates MPEG audio has, in the channels of the first
  // frame and no others: the output is opened for them, and a stream that
  // switches between mono and stereo (a broadcast, files joined together,
  // a damaged frame whose header reads as the other mode) plays on whole,
  // libmpg123 sending a mono frame to both channels of a stereo stream and
  // mixing a stereo frame down in a mono one. Opening for the widest mode
  // of the stream would take a read of the whole file first.
  mpg123_format_none(mh);
  const long* rates = nullptr;
  std::size_t rate_count = 0;
  mpg123_rates(&rates, &rate_count);
  const int channels = first.mono ? MPG123_MONO : MPG123_STEREO;
  for (std::size_t i = 0; i < rate_count; ++i)
    mpg123_format(mh, rates[i], channels, MPG123_ENC_FLOAT_32);

  if (mpg123_replace_reader_handle(mh, ReadCallback, SeekCallback, nullptr) != MPG123_OK ||
      mpg123_open_handle(mh, &input) != MPG123_OK)
    ThrowOpenError(mpg123_errcode(mh));
  int encoding = 0;
  if (mpg123_getformat(mh, &stream.rate, &stream.channels, &encoding) != MPG123_OK)
    ThrowOpenError(mpg123_errcode(mh));
  if (stream.rate <= 0 || stream.channels <= 0 || encoding != MPG123_ENC_FLOAT_32)
    throw SoundFileError(kDamagedStreamText);
  mpg123_frameinfo info{};
  const long preframes = mpg123_info(mh, &info) == MPG123_OK ? SeekPreframes(info) : kMostPreframes;
  mpg123_param(mh, MPG123_PREFRAMES, preframes, 0.0);
  // Every rate stays allowed: a later part of the stream at another rate
  // is then announced (MPG123_NEW_FORMAT) rather than refused, which
  // libmpg123 reports on standard error even when told to be quiet.
  return stream;
}

// The stream that starts at `start`; libmpg123 reads from `origin` on.
std::unique_ptr<SoundSource> OpenFrom(SoundFileInput& file, const MpegAudioStart& start,
                                      std::int64_t origin) {
  auto input = std::make_unique<StreamInput>();
  input->reader = std::move(file.reader);
  input->origin = origin;
  // Owned by `input` until the source takes it over; `source` is declared
  // out here so that the catch below still finds the file in either.
  StreamInput& kept = *input;
  std::unique_ptr<Mpg123Source> source;
  try {
    OpenedStream stream;
    try {
      stream = OpenStream(*input, start.first, 0);
    } catch (const SoundFileError&) {
      // libmpg123 confirms a frame by the header of the next one and gives
      // up when there is none; a stream of one frame is still a stream.
      // Only then is the check dropped, so that junk which merely starts
      // like a frame is not played as one.
      if (!start.single_frame) throw;
      stream = OpenStream(*input, start.first, MPG123_NO_READAHEAD);
    }
    const EncoderGap gap = ReadEncoderGap(stream.handle.get());
    source = std::make_unique<Mpg123Source>(std::move(stream.handle), std::move(input),
                                            static_cast<int>(stream.rate), stream.channels, gap);
    if (!source->Seek(0)) throw SoundFileError(kDamagedStreamText);
    return source;
  } catch (const SoundFileError&) {
    // The file goes on to the other decoders, which may know better. The
    // source's handle only closes (it reads no more) when the source goes.
    file.reader = std::move(kept.reader);
    if (TooShortToOpen(start, file.reader->Size())) return std::make_unique<SilentStream>(start.first);
    throw;
  }
}

}  // namespace

std::unique_ptr<SoundSource> OpenWithMpg123(SoundFileInput& file) {
  const auto& start = file.recognition.MpegAtStart(*file.reader);
  if (!start) return nullptr;
  // libmpg123 reads the ID3v2 tags in front of the first frame itself, but
  // gives up on more than a few hundred zeros.
  return OpenFrom(file, *start, start->behind_zeros ? start->offset : 0);
}

std::unique_ptr<SoundSource> OpenWithMpg123AfterJunk(SoundFileInput& file) {
  const auto& start = file.recognition.MpegAnywhere(*file.reader);
  if (!start) return nullptr;
  return OpenFrom(file, *start, start->offset);
}
