#include "platform/linux/decode/ffmpeg/FfmpegAudioStream.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>

#include "platform/linux/limits/AddressSpaceProbe.h"

// How FFmpeg is kept to the one file the user named
// ----------------------------------------------------
// libavformat is a network and playlist client as much as a file reader: a
// name like "concat:a|b", "subfile,,start,..." or "http://..." makes it read
// other files or the network, and demuxers such as hls, dash or concat open
// further resources named inside the file. A sound file handed to us by a
// host could use that to make us read (and so disclose through timing or
// sound) any file we may read, or to reach out to the network. So:
// - FFmpeg never sees the path. It reads our own already opened regular file
//   through a custom AVIOContext (read and seek callbacks), and is given ""
//   as the name.
// - Every attempt of a demuxer to open something else goes through io_open,
//   which we replace by one that refuses. The protocol white list names no
//   protocol at all, for demuxers that open URLs without io_open.
// - We probe the format ourselves and refuse demuxers that open their input
//   by name (AVFMT_NOFILE: image sequences, network sessions, scripts) and
//   those whose very job is to follow references (playlists, manifests,
//   concatenation); the format white list then holds just the probed format,
//   so that no nested demuxer can be chosen behind our back.
// A white list of demuxers would be tighter still, but would also turn away
// the odd containers this fallback is there for.

namespace {

constexpr int kIoBufferBytes = 32 * 1024;
// Matches no protocol: nothing but our own AVIOContext is ever read.
constexpr const char* kNoProtocol = "none";

// Demuxers that read their input through our AVIOContext but exist to
// follow what it names, or to run what it holds.
constexpr std::string_view kReferenceFollowers[] = {
    "hls", "dash", "concat", "imf", "sdp", "rtp", "rtsp", "webm_dash_manifest",
    "avisynth", "vapoursynth", "lavfi"};

// The first name of a demuxer's comma-separated list ("mov,mp4,m4a,...").
std::string_view ShortName(const AVInputFormat& format) {
  std::string_view names = format.name ? format.name : "";
  return names.substr(0, names.find(','));
}

// Demuxers of raw streams, which recognise a file by counting frames that
// follow one another. Any regular pattern holds such "frames" (a repeated
// 4-byte word passes for AMR at a score above AVPROBE_SCORE_RETRY), so their
// verdict is a guess whatever its score; raw AAC's and AC-3's are certain
// where our own walk of their frames agrees (FileRecognition.h).
constexpr std::string_view kRawFrameCounters[] = {
    "mp3", "aac", "ac3", "eac3", "amrnb", "amrwb", "dts", "mlp", "truehd", "loas"};

FileRecognition::Certainty CertaintyOf(const AVInputFormat& format, int score) {
  const std::string_view name = ShortName(format);
  if (name == "aac") return FileRecognition::Certainty::kAdtsFrames;
  if (name == "ac3" || name == "eac3") return FileRecognition::Certainty::kAc3Frames;
  const bool counts_frames = std::find(std::begin(kRawFrameCounters), std::end(kRawFrameCounters),
                                       name) != std::end(kRawFrameCounters);
  return counts_frames || score < AVPROBE_SCORE_EXTENSION ? FileRecognition::Certainty::kGuess
                                                          : FileRecognition::Certainty::kSignature;
}

bool MayUse(const AVInputFormat& format) {
  if (format.flags & AVFMT_NOFILE) return false;
  for (std::string_view refused : kReferenceFollowers) {
    if (ShortName(format) == refused) return false;
  }
  return true;
}

using Window = FfmpegAudioStream::Window;

Window& WindowOf(void* opaque) { return *static_cast<Window*>(opaque); }

int ReadPacket(void* opaque, std::uint8_t* buffer, int size) {
  const std::int64_t got = WindowOf(opaque).reader->Read(buffer, size);
  return got > 0 ? static_cast<int>(got) : AVERROR_EOF;
}

// FFmpeg's byte 0 is the window's origin.
std::int64_t SeekFile(void* opaque, std::int64_t offset, int whence) {
  const Window& window = WindowOf(opaque);
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE) return window.reader->Size() - window.origin;
  const std::int64_t position =
      window.reader->Seek(whence == SEEK_SET ? offset + window.origin : offset, whence);
  return position >= window.origin ? position - window.origin : AVERROR(EINVAL);
}

int RefuseToOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

// FFmpeg's functions report running out of memory as one error among many,
// and give the same error when a damaged file asks for more than FFmpeg lets
// itself allocate: no memory is said only when confirmed (MemoryRanOut).
void ThrowWhenOutOfMemory(int result) {
  if (result == AVERROR(ENOMEM) && MemoryRanOut()) throw std::bad_alloc();
}

}  // namespace

std::unique_ptr<FfmpegAudioStream> FfmpegAudioStream::Open(const FfmpegLibrary& av,
                                                           BufferedFileReader& reader,
                                                           Verdict& verdict,
                                                           std::string* container,
                                                           FileRecognition* recognition,
                                                           std::int64_t origin) {
  reader.Seek(origin, SEEK_SET);
  std::unique_ptr<FfmpegAudioStream> stream(new FfmpegAudioStream(av, Window{&reader, origin}));
  auto* buffer = static_cast<unsigned char*>(av.malloc(kIoBufferBytes));
  if (buffer == nullptr) throw std::bad_alloc();
  stream->io_ = av.io_alloc_context(buffer, kIoBufferBytes, 0, &stream->window_, ReadPacket,
                                    nullptr, SeekFile);
  if (stream->io_ == nullptr) {
    av.freep(&buffer);
    throw std::bad_alloc();
  }
  verdict = stream->OpenContainer(reader, container, recognition);
  if (verdict == Verdict::kOpened) verdict = stream->OpenDecoder();
  if (verdict != Verdict::kOpened) stream.reset();
  return stream;
}

FfmpegAudioStream::Verdict FfmpegAudioStream::OpenContainer(BufferedFileReader& reader,
                                                            std::string* container,
                                                            FileRecognition* recognition) {
  const AVInputFormat* format = nullptr;
  const int score = av_.probe_input_buffer(io_, &format, "", nullptr, 0, 0);
  ThrowWhenOutOfMemory(score);
  // A guess is no recognition. FFmpeg draws the line itself: its probe reads
  // on while the best score is at or below AVPROBE_SCORE_RETRY, and settles
  // for such a score only when the file ends first, warning "misdetection
  // possible". Junk ends up there (random bytes, or MP3 frames behind junk,
  // taken for AMR or MP3 at 1 to 25) and decodes as full-scale noise; the
  // containers this fallback is there for carry a signature that scores
  // AVPROBE_SCORE_MAX, and raw AAC or AC-3 streams score above
  // AVPROBE_SCORE_EXTENSION.
  if (score <= AVPROBE_SCORE_RETRY || format == nullptr || !MayUse(*format)) {
    return Verdict::kNotMine;
  }
  // Above that line a guess still yields to MPEG audio our own scan found
  // (behind junk that FFmpeg took for frames of its own, say).
  if (recognition != nullptr &&
      !recognition->LibraryRecognitionHolds(CertaintyOf(*format, score), reader)) {
    return Verdict::kNotMine;
  }
  if (container != nullptr) *container = ShortName(*format);
  format_ = av_.format_alloc_context();
  if (format_ == nullptr) throw std::bad_alloc();
  // Neither has an option of its own. (avformat_open_input marks the I/O as
  // ours, AVFMT_FLAG_CUSTOM_IO, because pb is set.)
  format_->pb = io_;
  format_->io_open = RefuseToOpen;
  AVDictionary* options = nullptr;
  av_.dict_set(&options, "protocol_whitelist", kNoProtocol, 0);
  av_.dict_set(&options, "format_whitelist", format->name, 0);
  // On failure avformat_open_input frees the context (not our AVIOContext).
  const int opened = av_.format_open_input(&format_, "", format, &options);
  av_.dict_free(&options);
  if (opened < 0) {
    format_ = nullptr;
    ThrowWhenOutOfMemory(opened);
    return Verdict::kDamaged;
  }
  const int found = av_.format_find_stream_info(format_, nullptr);
  ThrowWhenOutOfMemory(found);
  if (found < 0) return Verdict::kDamaged;

  const AVCodec* decoder = nullptr;
  index_ = av_.find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (index_ == AVERROR_DECODER_NOT_FOUND) return Verdict::kNoDecoder;
  if (index_ < 0) {
    // A video without sound is a media file we understood; subtitles or
    // data alone are rather a text FFmpeg mistook for one.
    for (unsigned i = 0; i < format_->nb_streams; ++i) {
      if (format_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) return Verdict::kNoAudio;
    }
    return Verdict::kNotMine;
  }
  // The demuxer then skips the other streams' packets instead of handing
  // them over.
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    if (static_cast<int>(i) != index_) format_->streams[i]->discard = AVDISCARD_ALL;
  }
  codec_ = av_.codec_alloc_context(decoder);
  if (codec_ == nullptr) throw std::bad_alloc();
  if (av_.codec_parameters_to_context(codec_, format_->streams[index_]->codecpar) < 0) {
    return Verdict::kNoDecoder;
  }
  return Verdict::kOpened;
}

FfmpegAudioStream::Verdict FfmpegAudioStream::OpenDecoder() {
  // Set by name, as options: their names hold from one FFmpeg to the next.
  AVDictionary* options = nullptr;
  const AVRational time_base = format_->streams[index_]->time_base;
  const std::string packet_time_base =
      std::to_string(time_base.num) + "/" + std::to_string(time_base.den);
  av_.dict_set(&options, "pkt_timebase", packet_time_base.c_str(), 0);
  // Priming and padding are cut by the source, which must know how many
  // samples each frame lost to place it on the timeline exactly.
  av_.dict_set(&options, "flags2", "+skip_manual", 0);
  // Audio decoders gain nothing from threads; each would cost a stack.
  av_.dict_set(&options, "threads", "1", 0);
  const int opened = av_.codec_open(codec_, codec_->codec, &options);
  av_.dict_free(&options);
  ThrowWhenOutOfMemory(opened);
  if (opened < 0) return Verdict::kNoDecoder;
  packet_ = av_.packet_alloc();
  if (packet_ == nullptr) throw std::bad_alloc();
  return Verdict::kOpened;
}

FfmpegAudioStream::~FfmpegAudioStream() {
  av_.packet_free(&packet_);
  av_.codec_free_context(&codec_);
  av_.format_close_input(&format_);  // leaves our AVIOContext alone
  if (io_ != nullptr) av_.freep(&io_->buffer);
  av_.io_context_free(&io_);
}

std::string FfmpegAudioStream::FormatName() const {
  return std::string(ShortName(*format_->iformat));
}

bool FfmpegAudioStream::NextFrame(AVFrame* frame) {
  av_.frame_unref(frame);
  for (;;) {
    const int received = av_.codec_receive_frame(codec_, frame);
    if (received == 0) return true;
    if (received != AVERROR(EAGAIN) || draining_) return false;
    if (av_.read_frame(format_, packet_) < 0) {
      // The end (or a read error): take what the decoder still holds.
      draining_ = true;
      av_.codec_send_packet(codec_, nullptr);
      continue;
    }
    if (packet_->stream_index == index_) {
      // A packet the decoder rejects is lost, as in any player; the stream
      // goes on with the next one.
      av_.codec_send_packet(codec_, packet_);
    }
    av_.packet_unref(packet_);
  }
}

bool FfmpegAudioStream::SeekBefore(std::int64_t timestamp) {
  if (av_.seek_frame(format_, index_, timestamp, AVSEEK_FLAG_BACKWARD) < 0) return false;
  av_.codec_flush_buffers(codec_);
  draining_ = false;
  return true;
}
