#include "platform/linux/output/AlsaOutput.h"

#include "platform/linux/output/AlsaLibrary.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/ErrorText.h"
#include "platform/linux/output/AlsaChannelMap.h"
#include "platform/linux/output/ChannelMix.h"
#include "platform/linux/output/LibpulseThread.h"

namespace {

// The same half second as the pulse output, for the same reasons.
constexpr unsigned kLatencyUsec = 500 * 1000;
// How long a blocked write or drain waits before it looks at the abort flag
// again; ALSA's own blocking calls would wait for a whole period (an eighth
// of a second and more), too long for a stop.
constexpr int kWaitSliceMs = 5;

// Frames mixed for the device at a time, when the sound's channels are not
// the device's.
constexpr std::size_t kMixFrames = 1024;

constexpr char kStalledText[] = "The sound device stopped taking sound.";

using Clock = std::chrono::steady_clock;

// ALSA prints its complaints to stderr by default; ours go to the error
// report, and a failed ALSA fallback is not worth a line in the host's log.
void QuietAlsaError(const char*, int, const char*, int, const char*, ...) {}

// ALSA's PCM calls are not safe across threads, so the player thread runs the
// device in non-blocking mode and waits in short slices, and Abort only sets
// a flag.
class AlsaOutput final : public SoundOutput {
 public:
  // `mix`, when the device's channels are not the sound's, makes the
  // device's frames from the sound's.
  AlsaOutput(snd_pcm_t* pcm, int channels, std::optional<ChannelMix> mix)
      : pcm_(pcm), channels_(mix ? mix->OutputChannels() : channels), mix_(std::move(mix)) {
    if (mix_) mixed_.resize(kMixFrames * static_cast<std::size_t>(channels_));
  }
  ~AlsaOutput() override { Alsa().pcm_close(pcm_); }

  bool Write(const float* frames, std::size_t frameCount) override {
    if (!mix_) return WriteToDevice(frames, frameCount);
    while (frameCount > 0 && !aborted_) {
      const std::size_t piece = std::min(frameCount, kMixFrames);
      mix_->Apply(frames, piece, mixed_.data());
      if (!WriteToDevice(mixed_.data(), piece)) return false;
      frames += piece * static_cast<std::size_t>(mix_->InputChannels());
      frameCount -= piece;
    }
    return true;
  }

  std::size_t WriteWithoutWaiting(const float* frames, std::size_t frameCount) override {
    if (aborted_) return 0;
    if (mix_) {
      frameCount = std::min(frameCount, kMixFrames);
      mix_->Apply(frames, frameCount, mixed_.data());
      frames = mixed_.data();
    }
    // The device is non-blocking: it takes what fits, or nothing.
    const snd_pcm_sframes_t written = Alsa().pcm_writei(pcm_, frames, frameCount);
    return written > 0 ? static_cast<std::size_t>(written) : 0;
  }

  bool Drain() override {
    const int started = Alsa().pcm_drain(pcm_);  // returns -EAGAIN while draining
    if (started < 0 && started != -EAGAIN) return Fail(Alsa().strerror(started));
    // What is buffered is at most the latency asked for at the open.
    const Clock::time_point deadline =
        Clock::now() + std::chrono::microseconds(kLatencyUsec) + kOutputStallLimit;
    while (!aborted_ && Alsa().pcm_state(pcm_) == SND_PCM_STATE_DRAINING) {
      if (Clock::now() >= deadline) return Fail(kStalledText);
      Alsa().pcm_wait(pcm_, kWaitSliceMs);
    }
    return true;
  }

  void Abort() override { aborted_ = true; }

  void Flush() override {
    Alsa().pcm_drop(pcm_);
    // Ready for the next write again.
    Alsa().pcm_prepare(pcm_);
    aborted_ = false;
  }

  std::string FailureText() const override { return failure_; }

 private:
  // `frames` in the device's own channels.
  bool WriteToDevice(const float* frames, std::size_t frameCount) {
    Clock::time_point deadline = Clock::now() + kOutputStallLimit;
    while (frameCount > 0 && !aborted_) {
      const snd_pcm_sframes_t written = Alsa().pcm_writei(pcm_, frames, frameCount);
      if (written == -EAGAIN) {
        if (Clock::now() >= deadline) return Fail(kStalledText);
        Alsa().pcm_wait(pcm_, kWaitSliceMs);
        continue;
      }
      if (written < 0) {
        // An underrun (the machine stalled) is recoverable; a lost device
        // is not.
        const int error = Alsa().pcm_recover(pcm_, static_cast<int>(written), 1);
        if (error < 0) return Fail(Alsa().strerror(error));
        continue;
      }
      frames += static_cast<std::size_t>(written) * channels_;
      frameCount -= static_cast<std::size_t>(written);
      deadline = Clock::now() + kOutputStallLimit;
    }
    return true;
  }

  bool Fail(const char* text) {
    failure_ = text;
    return false;
  }

  snd_pcm_t* pcm_;
  int channels_;  // the device's
  std::optional<ChannelMix> mix_;
  std::vector<float> mixed_;  // the player thread's (or the main thread's first chunk)
  std::atomic<bool> aborted_{false};
  std::string failure_;  // the player thread's
};

int SetParams(snd_pcm_t* pcm, int rate, int channels) {
  return Alsa().pcm_set_params(pcm, SND_PCM_FORMAT_FLOAT, SND_PCM_ACCESS_RW_INTERLEAVED,
                               static_cast<unsigned>(channels), static_cast<unsigned>(rate),
                               /*soft_resample=*/1, kLatencyUsec);
}

std::unique_ptr<SoundOutput> AlsaOutputOpen(int rate, const ChannelLayout& layout) {
  const int channels = layout.channels;
  // ALSA's default device is often its pulse plugin, whose libpulse
  // mainloop waits for ever for a thread it could not make: the thread
  // must be possible before ALSA is asked.
  RequireRoomForLibpulseThread();
  Alsa().lib_error_set_handler(QuietAlsaError);
  snd_pcm_t* pcm = nullptr;
  int error = Alsa().pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  if (error < 0) throw SoundOutputError(Alsa().strerror(error));
  error = SetParams(pcm, rate, channels);
  // A device that takes other channels than the sound's (a stereo card's
  // own device, with no plugin in front to mix) gets our own mix, to stereo
  // or else to mono, of a sound whose channels have speakers.
  int device_channels = channels;
  for (const int other : {2, 1}) {
    if (error >= 0 || !HasSpeakerLayout(layout)) break;
    if (other != channels && SetParams(pcm, rate, other) >= 0) {
      device_channels = other;
      error = 0;
    }
  }
  // When it takes neither, the error told is the one for the sound's own count.
  if (error < 0) {
    Alsa().pcm_close(pcm);
    throw SoundOutputError(Alsa().strerror(error));
  }
  std::optional<ChannelMix> mix = device_channels != channels
                                      ? ChannelMix::Downmix(layout, device_channels)
                                      : FitToDeviceMap(pcm, layout);
  return std::make_unique<AlsaOutput>(pcm, channels, std::move(mix));
}

}  // namespace

const SoundOutputModule AlsaOutputModule{"alsa", &AlsaOutputOpen};
