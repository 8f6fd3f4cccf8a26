// A file's container opened by libavformat over our own opened file, its
// default audio stream picked, and that stream's decoder: decoded frames in
// the codec's own format, with the container's timestamps. FfmpegSource
// turns them into the player's frames.
//
// Threads: one thread at a time, like the source that owns it.
#pragma once

#include <memory>
#include <string>

#include "platform/linux/decode/BufferedFileReader.h"
#include "platform/linux/decode/ffmpeg/FfmpegLibrary.h"
#include "platform/linux/decode/FileRecognition.h"

class FfmpegAudioStream {
 public:
  enum class Verdict {
    kOpened,
    kNotMine,    // FFmpeg does not know the file (or only guesses), or it is a kind we refuse
    kNoAudio,    // a media file (video) without any audio stream
    kNoDecoder,  // audio in a codec this FFmpeg cannot decode
    kDamaged     // a container FFmpeg recognised but cannot read
  };

  // Opens the container read through `reader` (kept by the caller, which
  // must outlive the stream), from its first byte. Returns nullptr with the
  // verdict when it is not kOpened. `container` gets the demuxer's short
  // name once FFmpeg has recognised the file. FFmpeg's recognition is
  // weighed against `recognition` (a guess yields to what our own scan
  // found); without one it stands, as for a file opened once already.
  // FFmpeg sees the file from `origin` on, as if it started there (a stream
  // behind junk). Throws std::bad_alloc when FFmpeg runs out of memory.
  static std::unique_ptr<FfmpegAudioStream> Open(const FfmpegLibrary& av,
                                                 BufferedFileReader& reader, Verdict& verdict,
                                                 std::string* container = nullptr,
                                                 FileRecognition* recognition = nullptr,
                                                 std::int64_t origin = 0);
  ~FfmpegAudioStream();
  FfmpegAudioStream(const FfmpegAudioStream&) = delete;
  FfmpegAudioStream& operator=(const FfmpegAudioStream&) = delete;

  const AVStream& Stream() const { return *format_->streams[index_]; }
  const AVCodecContext& Codec() const { return *codec_; }
  // The demuxer's short name ("mov", "matroska", "asf", ...).
  std::string FormatName() const;
  // Where in the file FFmpeg's byte 0 is.
  std::int64_t Origin() const { return window_.origin; }

  // What FFmpeg reads: the file from an origin on.
  struct Window {
    BufferedFileReader* reader;
    std::int64_t origin;
  };

  // Decodes the next frame of the audio stream into `frame` (unreferenced
  // first); false at the end of the stream or when it breaks off for good.
  // The codec's skip and discard information is left on the frame
  // (AV_FRAME_DATA_SKIP_SAMPLES, AV_FRAME_FLAG_DISCARD) for the caller.
  bool NextFrame(AVFrame* frame);
  // Moves the demuxer to the last seek point at or before `timestamp` (in
  // the stream's time base) and forgets the decoder's state; false when the
  // demuxer cannot seek.
  bool SeekBefore(std::int64_t timestamp);

 private:
  FfmpegAudioStream(const FfmpegLibrary& av, Window window) : av_(av), window_(window) {}
  Verdict OpenContainer(BufferedFileReader& reader, std::string* container,
                        FileRecognition* recognition);
  Verdict OpenDecoder();

  const FfmpegLibrary& av_;
  Window window_;  // io_ reads through it
  AVIOContext* io_ = nullptr;
  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVPacket* packet_ = nullptr;
  int index_ = -1;
  bool draining_ = false;  // the demuxer ended; the decoder gives what it still holds
};
