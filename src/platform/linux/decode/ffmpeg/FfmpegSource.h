// What FFmpeg decodes, as the player's frames: interleaved float at the
// stream's own rate and channel count (libswresample converts the sample
// format only), priming and padding cut, every frame placed on the timeline
// of a whole decode so that seeks land on the exact sample.
//
// Threads: one thread at a time (see SoundSource.h).
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/linux/decode/ffmpeg/FfmpegAudioStream.h"
#include "platform/linux/decode/SoundSource.h"

class FfmpegSource final : public SoundSource {
 public:
  // Takes the opened stream and the reader it reads through. Decodes the
  // first frame; nullptr when there is none (the file is then not playable
  // audio at all, whatever the demuxer thought).
  // On failure `reader` is handed back.
  static std::unique_ptr<FfmpegSource> Start(const FfmpegLibrary& av,
                                             std::unique_ptr<BufferedFileReader>& reader,
                                             std::unique_ptr<FfmpegAudioStream> stream);
  ~FfmpegSource() override;

  int Rate() const override { return rate_; }
  int Channels() const override { return out_layout_.nb_channels; }
  ChannelLayout Layout() const override { return layout_; }
  std::int64_t Frames() const override { return frames_; }
  bool Seek(std::int64_t frame) override;
  std::int64_t Read(float* interleaved, std::int64_t frames) override;

 private:
  FfmpegSource(const FfmpegLibrary& av, std::unique_ptr<BufferedFileReader> reader,
               std::unique_ptr<FfmpegAudioStream> stream);
  void LearnStream();
  // Decodes the next frame that has samples to give into pending_; false at
  // the end.
  bool DecodeNext();
  bool Convert(const AVFrame& frame);
  // Back to the first byte with a fresh demuxer and decoder, so that frames
  // are counted from the start again.
  bool Restart();
  std::int64_t PtsToSamples(std::int64_t pts) const;
  std::int64_t SamplesToPts(std::int64_t samples) const;
  std::int64_t SnapToFrameGrid(std::int64_t samples) const;
  std::int64_t SeekMargin() const;

  const FfmpegLibrary& av_;
  std::unique_ptr<BufferedFileReader> reader_;  // outlives stream_, which reads through it
  std::unique_ptr<FfmpegAudioStream> stream_;
  AVFrame* frame_ = nullptr;
  SwrContext* converter_ = nullptr;
  AVChannelLayout converter_layout_ = {};  // what converter_ was made for
  int converter_format_ = -1;
  int converter_rate_ = 0;

  int rate_ = 0;
  AVChannelLayout out_layout_ = {};
  ChannelLayout layout_;  // out_layout_'s positions
  AVRational time_base_ = {0, 1};
  std::int64_t frames_ = kUnknownLength;
  // Whether the demuxer's seeks and timestamps can place a frame exactly;
  // where not, a seek decodes from the start and counts.
  bool seekable_ = false;
  // Frames of the codec start on multiples of this many samples from
  // grid_anchor_ (the first timestamp seen); 0 when they do not, or when
  // the timestamps are fine enough to need no snapping.
  std::int64_t grid_ = 0;
  std::optional<std::int64_t> grid_anchor_;

  // The timeline: sample 0 is the first sample a whole decode gives;
  // origin_ is its timestamp in samples, once a frame has given it.
  std::optional<std::int64_t> origin_;
  // Timeline position of the next frame's first sample; unknown right
  // after a demuxer seek, until a frame's timestamp places it.
  std::optional<std::int64_t> next_raw_;
  std::int64_t carried_skip_ = 0; // priming still to cut, carried over discarded frames

  std::vector<float> pending_;      // converted samples of the current frame
  std::size_t pending_read_ = 0;    // frames of pending_ already given out
  std::int64_t pending_first_ = 0;  // timeline position of pending_'s first frame
  bool exhausted_ = false;          // nothing more to read until the next Seek
};
