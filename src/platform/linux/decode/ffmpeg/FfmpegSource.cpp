#include "platform/linux/decode/ffmpeg/FfmpegSource.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

#include "platform/linux/decode/ByteOrder.h"

namespace {

// Containers whose seeks land where their timestamps say and whose
// timestamps are the codec's own (an index, granule positions, or packet
// times). Raw streams and the rest only guess a position from the bit rate
// after a seek: there a seek decodes from the start and counts instead.
constexpr std::string_view kTimestampedContainers[] = {
    "mov", "matroska", "asf", "ogg", "nut", "mpegts", "flv"};

// FFmpeg's channels as ours. Its native order is a WAVE mask's, and the
// values of its AVChannel are the bits of that mask. (The fields read here
// are the same in the FFmpeg versions Debian 12 and 13 carry.)
ChannelLayout Positions(const AVChannelLayout& from) {
  const int channels = from.nb_channels;
  if (from.order == AV_CHANNEL_ORDER_NATIVE) return ChannelLayoutFromWaveMask(channels, from.u.mask);
  if (from.order != AV_CHANNEL_ORDER_CUSTOM || from.u.map == nullptr) {
    return DefaultChannelLayout(channels);  // ambisonic: no speaker is any channel's own
  }
  ChannelLayout layout;
  layout.channels = static_cast<std::uint16_t>(channels);
  bool placed = false;
  for (int i = 0; i < channels && i < ChannelLayout::kMaxPositioned; ++i) {
    layout.positions[i] = WaveMaskBitPosition(from.u.map[i].id);
    placed = placed || layout.positions[i] != ChannelPosition::kNone;
  }
  return placed ? layout : DefaultChannelLayout(channels);
}

}  // namespace

std::unique_ptr<FfmpegSource> FfmpegSource::Start(const FfmpegLibrary& av,
                                                  std::unique_ptr<BufferedFileReader>& reader,
                                                  std::unique_ptr<FfmpegAudioStream> stream) {
  std::unique_ptr<FfmpegSource> source(new FfmpegSource(av, std::move(reader), std::move(stream)));
  if (source->rate_ > 0 && source->Channels() > 0 && source->DecodeNext()) return source;
  // Not audio after all: the reader goes back to the caller for the next
  // decoder, after the stream that reads through it is gone.
  source->stream_.reset();
  reader = std::move(source->reader_);
  return nullptr;
}

FfmpegSource::FfmpegSource(const FfmpegLibrary& av, std::unique_ptr<BufferedFileReader> reader,
                           std::unique_ptr<FfmpegAudioStream> stream)
    : av_(av), reader_(std::move(reader)), stream_(std::move(stream)) {
  frame_ = av_.frame_alloc();
  if (frame_ == nullptr) throw std::bad_alloc();
  LearnStream();
}

FfmpegSource::~FfmpegSource() {
  av_.frame_free(&frame_);
  av_.resampler_free(&converter_);
  av_.channel_layout_uninit(&converter_layout_);
  av_.channel_layout_uninit(&out_layout_);
  stream_.reset();
}

void FfmpegSource::LearnStream() {
  const AVCodecContext& codec = stream_->Codec();
  time_base_ = stream_->Stream().time_base;
  rate_ = codec.sample_rate;
  if (codec.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || codec.ch_layout.nb_channels <= 0) {
    av_.channel_layout_default(&out_layout_, codec.ch_layout.nb_channels);
  } else {
    av_.channel_layout_copy(&out_layout_, &codec.ch_layout);
  }
  layout_ = Positions(out_layout_);
  if (rate_ <= 0 || time_base_.num <= 0 || time_base_.den <= 0) return;

  const std::string format = stream_->FormatName();
  seekable_ = std::find(std::begin(kTimestampedContainers), std::end(kTimestampedContainers),
                        format) != std::end(kTimestampedContainers);
  // Timestamps coarser than a sample (milliseconds in Matroska, ASF and FLV)
  // place a frame only to within a few dozen samples; frames of a fixed
  // size then sit on a grid, and the nearest grid point is the exact one.
  const bool coarse = static_cast<std::int64_t>(time_base_.num) * rate_ > time_base_.den;
  // MP4's edit list states the length to the sample, priming and padding
  // left out; FFmpeg cuts the priming but decodes the padding at the end.
  // Other containers' durations are estimates, or not in samples.
  const std::int64_t duration = stream_->Stream().duration;
  if (format == "mov" && !coarse && duration != AV_NOPTS_VALUE && duration > 0) {
    frames_ = PtsToSamples(duration);
  }
  if (coarse) {
    if (codec.frame_size > 0) {
      grid_ = codec.frame_size;
    } else if (codec.codec_id == AV_CODEC_ID_OPUS) {
      grid_ = rate_ / 400;  // every Opus frame lasts a multiple of 2.5 ms
    } else {
      seekable_ = false;
    }
  }
}

std::int64_t FfmpegSource::PtsToSamples(std::int64_t pts) const {
  return av_.rescale_q_rnd(pts, time_base_, AVRational{1, rate_},
                           static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

std::int64_t FfmpegSource::SamplesToPts(std::int64_t samples) const {
  // Rounded down: a seek may start early, never late.
  return av_.rescale_q_rnd(samples, AVRational{1, rate_}, time_base_,
                           static_cast<AVRounding>(AV_ROUND_DOWN | AV_ROUND_PASS_MINMAX));
}

std::int64_t FfmpegSource::SnapToFrameGrid(std::int64_t samples) const {
  if (grid_ <= 0) return samples;
  const std::int64_t anchor = grid_anchor_.value_or(0);
  const std::int64_t offset = samples - anchor;
  const std::int64_t half = grid_ / 2;
  const std::int64_t steps = offset >= 0 ? (offset + half) / grid_ : -((-offset + half) / grid_);
  return anchor + steps * grid_;
}

std::int64_t FfmpegSource::SeekMargin() const {
  // The codec's own pre-roll (Opus asks for 80 ms), and a few frames more,
  // so that the overlap of transform codecs is rebuilt and the samples from
  // the target on are those of a decode from the start.
  const AVCodecContext& codec = stream_->Codec();
  const std::int64_t frame = std::max<std::int64_t>(grid_, codec.frame_size);
  return std::max(0, stream_->Stream().codecpar->seek_preroll) +
         std::max<std::int64_t>(4 * frame, rate_ / 10);
}

bool FfmpegSource::DecodeNext() {
  for (;;) {
    if (!stream_->NextFrame(frame_)) return false;
    const std::int64_t samples = frame_->nb_samples;
    if (samples <= 0) continue;
    const bool has_pts = frame_->pts != AV_NOPTS_VALUE;
    if (!grid_anchor_ && has_pts) grid_anchor_ = PtsToSamples(frame_->pts);
    std::int64_t skip = carried_skip_, discard_end = 0;
    carried_skip_ = 0;
    if (const AVFrameSideData* side = av_.frame_get_side_data(frame_, AV_FRAME_DATA_SKIP_SAMPLES);
        side != nullptr && side->size >= 10) {
      skip += ReadLittleEndian32(side->data);
      discard_end = ReadLittleEndian32(side->data + 4);
    }
    if (frame_->flags & AV_FRAME_FLAG_DISCARD) {
      // Before the start the container sets (an edit list): decoded only to
      // prime the decoder, not part of the sound.
      carried_skip_ = std::max<std::int64_t>(0, skip - samples);
      continue;
    }
    if (skip >= samples) {
      // All priming: what is left of it goes on into the next frame. Before
      // the first sample such a frame is not on the timeline at all.
      carried_skip_ = skip - samples;
      if (origin_ && next_raw_) *next_raw_ += samples;
      continue;
    }

    if (!origin_) {
      origin_ = (has_pts ? SnapToFrameGrid(PtsToSamples(frame_->pts)) : 0) + skip;
      if (!has_pts) seekable_ = false;
      next_raw_ = -skip;
    } else if (!next_raw_) {
      if (!has_pts) return false;
      next_raw_ = SnapToFrameGrid(PtsToSamples(frame_->pts)) - *origin_;
    }
    const std::int64_t raw = *next_raw_;
    *next_raw_ += samples;
    const std::int64_t kept = samples - skip - std::min(discard_end, samples - skip);
    if (kept <= 0) continue;
    if (!Convert(*frame_)) return false;
    const std::size_t channels = static_cast<std::size_t>(Channels());
    // Format conversion only: one frame out for every frame in (a stream
    // that changes its rate midway is resampled, and loses exactness).
    const std::int64_t converted = static_cast<std::int64_t>(pending_.size() / channels);
    const std::int64_t first = std::min(skip, converted);
    const std::int64_t end = std::min(first + kept, converted);
    pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(end * channels), pending_.end());
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(first * channels));
    pending_read_ = 0;
    pending_first_ = raw + skip;
    if (!pending_.empty()) return true;
  }
}

bool FfmpegSource::Convert(const AVFrame& frame) {
  if (converter_ == nullptr || frame.format != converter_format_ ||
      frame.sample_rate != converter_rate_ ||
      av_.channel_layout_compare(&frame.ch_layout, &converter_layout_) != 0) {
    av_.resampler_free(&converter_);
    av_.channel_layout_uninit(&converter_layout_);
    AVChannelLayout in_layout = {};
    if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
      av_.channel_layout_default(&in_layout, frame.ch_layout.nb_channels);
    } else {
      av_.channel_layout_copy(&in_layout, &frame.ch_layout);
    }
    const int made = av_.resampler_alloc_set_opts(
        &converter_, &out_layout_, AV_SAMPLE_FMT_FLT, rate_, &in_layout,
        static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0, nullptr);
    av_.channel_layout_uninit(&in_layout);
    if (made < 0 || av_.resampler_init(converter_) < 0) {
      av_.resampler_free(&converter_);
      return false;
    }
    av_.channel_layout_copy(&converter_layout_, &frame.ch_layout);
    converter_format_ = frame.format;
    converter_rate_ = frame.sample_rate;
  }
  const std::int64_t capacity =
      frame.sample_rate == rate_
          ? frame.nb_samples
          : static_cast<std::int64_t>(frame.nb_samples) * rate_ / std::max(1, frame.sample_rate) + 256;
  pending_.resize(static_cast<std::size_t>(capacity * Channels()));
  std::uint8_t* out[] = {reinterpret_cast<std::uint8_t*>(pending_.data())};
  const int converted = av_.resampler_convert(
      converter_, out, static_cast<int>(capacity),
      const_cast<const std::uint8_t**>(frame.extended_data), frame.nb_samples);
  if (converted < 0) return false;
  pending_.resize(static_cast<std::size_t>(converted) * static_cast<std::size_t>(Channels()));
  return true;
}

bool FfmpegSource::Restart() {
  const std::int64_t origin = stream_->Origin();
  stream_.reset();
  FfmpegAudioStream::Verdict verdict;
  stream_ = FfmpegAudioStream::Open(av_, *reader_, verdict, nullptr, nullptr, origin);
  if (!stream_) return false;
  origin_.reset();
  next_raw_.reset();
  carried_skip_ = 0;
  return true;
}

bool FfmpegSource::Seek(std::int64_t frame) {
  if (frame < 0 || !stream_) return false;
  exhausted_ = false;
  pending_.clear();
  pending_read_ = 0;
  if (frames_ >= 0 && frame >= frames_) {
    exhausted_ = true;
    return true;
  }
  const std::int64_t from = frame - SeekMargin();
  // Without an origin (a restart that found no frame) nothing places a
  // frame after a demuxer seek.
  bool counting = !seekable_ || from <= 0 || !origin_;
  if (!counting) {
    next_raw_.reset();
    carried_skip_ = 0;
    if (!stream_->SeekBefore(SamplesToPts(from + *origin_))) counting = true;
  }
  if (counting && !Restart()) return false;
  for (;;) {
    if (!DecodeNext()) {
      if (!counting && !next_raw_) {
        // The demuxer gave no timestamp to place the frame by.
        counting = true;
        if (!Restart()) return false;
        continue;
      }
      exhausted_ = true;  // the sound ends before `frame`: nothing left to read
      return true;
    }
    const std::int64_t count = static_cast<std::int64_t>(pending_.size()) / Channels();
    if (pending_first_ > frame) {
      // The demuxer landed after the target: count from the start instead.
      if (counting) return false;
      counting = true;
      if (!Restart()) return false;
      continue;
    }
    if (pending_first_ + count > frame) {
      pending_read_ = static_cast<std::size_t>(frame - pending_first_);
      return true;
    }
  }
}

std::int64_t FfmpegSource::Read(float* interleaved, std::int64_t frames) {
  const std::int64_t channels = Channels();
  std::int64_t done = 0;
  while (done < frames && !exhausted_) {
    std::int64_t available =
        static_cast<std::int64_t>(pending_.size()) / channels - static_cast<std::int64_t>(pending_read_);
    if (available <= 0) {
      if (!DecodeNext()) exhausted_ = true;
      continue;
    }
    const std::int64_t position = pending_first_ + static_cast<std::int64_t>(pending_read_);
    if (frames_ >= 0) {
      if (position >= frames_) {
        exhausted_ = true;
        break;
      }
      available = std::min(available, frames_ - position);
    }
    const std::int64_t take = std::min(available, frames - done);
    std::memcpy(interleaved + done * channels, pending_.data() + pending_read_ * channels,
                static_cast<std::size_t>(take * channels) * sizeof(float));
    pending_read_ += static_cast<std::size_t>(take);
    done += take;
  }
  return done;
}
