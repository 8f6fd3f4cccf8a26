#include "platform/linux/output/PulseOutput.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <cstdint>

namespace {

// About half a second in the server: enough to ride out a stalled disk or a
// busy machine (SDL2's small buffers dropped out under such stalls), and it
// costs nothing at a stop because Flush drops it. The first sound still
// comes after a few milliseconds, since decoding fills it far faster than
// it plays.
constexpr pa_usec_t kServerBufferUsec = 500 * 1000;
// How much room the server waits for before it asks for more. Left to the
// server, the requests came so often that waking up for them cost a quarter
// of a play's CPU time (10 s play: 0.16-0.18 s user+system); 50 ms at a time
// costs 0.13 s and still keeps at least 450 ms queued against stalls
// (100 ms would save only 0.005 s more and leave 400).
constexpr pa_usec_t kServerRequestUsec = 50 * 1000;

class PulseOutput final : public SoundOutput {
 public:
  PulseOutput(pa_simple* stream, std::size_t frameBytes)
      : stream_(stream), frame_bytes_(frameBytes) {}
  ~PulseOutput() override { pa_simple_free(stream_); }

  bool Write(const float* frames, std::size_t frameCount) override {
    int error = 0;
    return pa_simple_write(stream_, frames, frameCount * frame_bytes_, &error) == 0;
  }

  bool Drain() override {
    int error = 0;
    return pa_simple_drain(stream_, &error) == 0;
  }

  // pa_simple serialises its calls on its own mainloop lock and waits
  // without holding it, so a flush from the main thread gets through while
  // the player thread waits for room or for the drain; both wake up, the
  // drain because nothing is left to play.
  void Abort() override { Flush(); }

  void Flush() override {
    int error = 0;
    pa_simple_flush(stream_, &error);
  }

 private:
  pa_simple* stream_;
  std::size_t frame_bytes_;
};

std::unique_ptr<SoundOutput> PulseOutputOpen(int rate, int channels) {
  pa_sample_spec sample_format = {};
  sample_format.format = PA_SAMPLE_FLOAT32NE;
  sample_format.rate = static_cast<std::uint32_t>(rate);
  sample_format.channels = static_cast<std::uint8_t>(channels);
  if (channels > static_cast<int>(PA_CHANNELS_MAX) || !pa_sample_spec_valid(&sample_format))
    throw SoundOutputError(pa_strerror(PA_ERR_NOTSUPPORTED));

  pa_buffer_attr buffer = {};
  buffer.maxlength = static_cast<std::uint32_t>(-1);
  buffer.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kServerBufferUsec, &sample_format));
  buffer.prebuf = static_cast<std::uint32_t>(-1);
  buffer.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes(kServerRequestUsec, &sample_format));
  buffer.fragsize = static_cast<std::uint32_t>(-1);

  int error = 0;
  pa_simple* stream = pa_simple_new(nullptr, "PalveroAudioPlayer", PA_STREAM_PLAYBACK,
                                    nullptr, "Playback", &sample_format, nullptr, &buffer, &error);
  if (stream == nullptr) throw SoundOutputError(pa_strerror(error));
  return std::make_unique<PulseOutput>(stream, pa_frame_size(&sample_format));
}

}  // namespace

const SoundOutputModule PulseOutputModule{"pulse", &PulseOutputOpen};
