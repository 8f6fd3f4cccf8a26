#include "platform/linux/output/PulseOutput.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/linux/process/Signals.h"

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
constexpr pa_usec_t kStallLimitUsec =
    static_cast<pa_usec_t>(std::chrono::microseconds(kOutputStallLimit).count());

// How long Flush waits for the server to confirm that it dropped what it
// held. Without the wait the process could end (and close its connection)
// before the server had read the flush, and it played on for up to a tenth
// of a second after our end (measured: 15 of 200 random close requests).
// A frozen server gets no longer than this: then what it holds may sound
// when it wakes, which only the server could prevent.
constexpr pa_usec_t kFlushConfirmUsec = 250 * 1000;

constexpr char kStalledText[] = "The sound server stopped taking sound.";
constexpr char kNoAnswerText[] = "The sound server did not answer.";
constexpr char kNotStartedText[] = "The sound server did not start the stream.";

// Every libpulse call on our objects happens with the mainloop's lock held,
// on whichever thread makes it; the mainloop thread holds it while it runs
// our callbacks.
class MainloopLock {
 public:
  explicit MainloopLock(pa_threaded_mainloop* mainloop) : mainloop_(mainloop) {
    pa_threaded_mainloop_lock(mainloop_);
  }
  ~MainloopLock() { pa_threaded_mainloop_unlock(mainloop_); }
  MainloopLock(const MainloopLock&) = delete;
  MainloopLock& operator=(const MainloopLock&) = delete;

 private:
  pa_threaded_mainloop* mainloop_;
};

// Thread contract: Write, Drain and FailureText on the player thread; Abort
// on the main thread at any time; Open, Flush and the destructor on the main
// thread while no player thread runs. State shared with the mainloop thread
// (aborted_, drain_succeeded_) is guarded by the mainloop's lock. Waiting is
// pa_threaded_mainloop_wait, which lets go of the lock; every callback wakes
// the waiter, which then looks at the stream again.
class PulseOutput final : public SoundOutput {
 public:
  explicit PulseOutput(std::size_t frameBytes) : frame_bytes_(frameBytes) {}
  ~PulseOutput() override;

  // Connects to the server and opens the stream; throws SoundOutputError.
  void Connect(const pa_sample_spec& format, const pa_buffer_attr& buffer);

  bool Write(const float* frames, std::size_t frameCount) override;
  bool Drain() override;
  void Abort() override;
  void Flush() override;
  std::string FailureText() const override { return failure_; }

 private:
  static void WakeWaiter(pa_threaded_mainloop* mainloop) {
    pa_threaded_mainloop_signal(mainloop, 0);
  }
  // Lock held: waits for any callback, or until the time `deadline`
  // (pa_rtclock_now's clock) has come.
  void WaitAtMostUntil(pa_usec_t deadline);
  bool StreamWorks() const;
  bool Fail(const char* text);
  const char* ServerText() const;
  // Lock held: asks the server to drop what it holds; returns the
  // operation to wait for (or null).
  pa_operation* FlushLocked();

  std::size_t frame_bytes_;
  pa_threaded_mainloop* mainloop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  pa_time_event* wake_timer_ = nullptr;
  bool aborted_ = false;
  bool drain_succeeded_ = false;
  std::string failure_;
};

PulseOutput::~PulseOutput() {
  if (mainloop_ == nullptr) return;
  {
    // Nothing here waits for the server: a frozen one must not keep us.
    MainloopLock lock(mainloop_);
    if (wake_timer_) pa_threaded_mainloop_get_api(mainloop_)->time_free(wake_timer_);
    if (stream_) {
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_set_write_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
    if (context_) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
  }
  pa_threaded_mainloop_stop(mainloop_);
  pa_threaded_mainloop_free(mainloop_);
}

void PulseOutput::Connect(const pa_sample_spec& format, const pa_buffer_attr& buffer) {
  mainloop_ = pa_threaded_mainloop_new();
  if (mainloop_ == nullptr) throw SoundOutputError(pa_strerror(PA_ERR_INTERNAL));
  MainloopLock lock(mainloop_);
  context_ = pa_context_new(pa_threaded_mainloop_get_api(mainloop_), "PalveroAudioPlayer");
  if (context_ == nullptr) throw SoundOutputError(pa_strerror(PA_ERR_INTERNAL));
  pa_context_set_state_callback(
      context_, [](pa_context*, void* mainloop) { WakeWaiter(static_cast<pa_threaded_mainloop*>(mainloop)); },
      mainloop_);
  // Wakes a waiter whose deadline has come; disarmed until then.
  wake_timer_ = pa_context_rttime_new(
      context_, PA_USEC_INVALID,
      [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* mainloop) {
        WakeWaiter(static_cast<pa_threaded_mainloop*>(mainloop));
      },
      mainloop_);
  if (wake_timer_ == nullptr) throw SoundOutputError(pa_strerror(PA_ERR_INTERNAL));
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0)
    throw SoundOutputError(ServerText());
  {
    // The mainloop's thread is ours to signal, not the system's.
    AllSignalsBlockedForNewThreads close_requests_stay_with_the_loop;
    if (pa_threaded_mainloop_start(mainloop_) < 0)
      throw SoundOutputError(pa_strerror(PA_ERR_INTERNAL));
  }
  // A server that takes the connection but never answers, or a stream that
  // nothing ever links to a sink (PipeWire without its session manager),
  // would keep us waiting for ever: both get the time a stalled output gets.
  const pa_usec_t deadline = pa_rtclock_now() + kStallLimitUsec;
  for (;;) {
    const pa_context_state_t state = pa_context_get_state(context_);
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state)) throw SoundOutputError(ServerText());
    if (pa_rtclock_now() >= deadline) throw SoundOutputUnresponsive(kNoAnswerText);
    WaitAtMostUntil(deadline);
  }

  stream_ = pa_stream_new(context_, "Playback", &format, nullptr);
  if (stream_ == nullptr) throw SoundOutputError(ServerText());
  pa_stream_set_state_callback(
      stream_, [](pa_stream*, void* mainloop) { WakeWaiter(static_cast<pa_threaded_mainloop*>(mainloop)); },
      mainloop_);
  pa_stream_set_write_callback(
      stream_,
      [](pa_stream*, std::size_t, void* mainloop) {
        WakeWaiter(static_cast<pa_threaded_mainloop*>(mainloop));
      },
      mainloop_);
  // The flags pa_simple uses: the server sizes its own latency to our
  // buffer, and the latency we ask for at the drain is kept current.
  const auto flags = static_cast<pa_stream_flags_t>(
      PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE);
  if (pa_stream_connect_playback(stream_, nullptr, &buffer, flags, nullptr, nullptr) < 0)
    throw SoundOutputError(ServerText());
  for (;;) {
    const pa_stream_state_t state = pa_stream_get_state(stream_);
    if (state == PA_STREAM_READY) break;
    if (!PA_STREAM_IS_GOOD(state)) throw SoundOutputError(ServerText());
    if (pa_rtclock_now() >= deadline) throw SoundOutputUnresponsive(kNotStartedText);
    WaitAtMostUntil(deadline);
  }
}

bool PulseOutput::Write(const float* frames, std::size_t frameCount) {
  MainloopLock lock(mainloop_);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(frames);
  std::size_t left = frameCount * frame_bytes_;
  pa_usec_t deadline = pa_rtclock_now() + kStallLimitUsec;
  while (left > 0 && !aborted_) {
    if (!StreamWorks()) return Fail(ServerText());
    const std::size_t room = pa_stream_writable_size(stream_);
    if (room == static_cast<std::size_t>(-1)) return Fail(ServerText());
    // Whole frames only; less room than one frame is no room.
    const std::size_t now_bytes = std::min(room, left) / frame_bytes_ * frame_bytes_;
    if (now_bytes == 0) {
      if (pa_rtclock_now() >= deadline) return Fail(kStalledText);
      WaitAtMostUntil(deadline);
      continue;
    }
    if (pa_stream_write(stream_, bytes, now_bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0)
      return Fail(ServerText());
    bytes += now_bytes;
    left -= now_bytes;
    deadline = pa_rtclock_now() + kStallLimitUsec;
  }
  return true;
}

bool PulseOutput::Drain() {
  MainloopLock lock(mainloop_);
  if (aborted_) return true;
  if (!StreamWorks()) return Fail(ServerText());
  // What is still to be heard, plus the same grace as for a write.
  pa_usec_t buffered = 0;
  int negative = 0;
  if (pa_stream_get_latency(stream_, &buffered, &negative) < 0 || negative != 0)
    buffered = kServerBufferUsec;
  const pa_usec_t deadline = pa_rtclock_now() + buffered + kStallLimitUsec;

  drain_succeeded_ = false;
  pa_operation* drain = pa_stream_drain(
      stream_,
      [](pa_stream*, int success, void* self) {
        auto* output = static_cast<PulseOutput*>(self);
        output->drain_succeeded_ = success != 0;
        WakeWaiter(output->mainloop_);
      },
      this);
  if (drain == nullptr) return Fail(ServerText());
  bool stalled = false;
  while (pa_operation_get_state(drain) == PA_OPERATION_RUNNING && !aborted_ && StreamWorks()) {
    if (pa_rtclock_now() >= deadline) {
      stalled = true;
      break;
    }
    WaitAtMostUntil(deadline);
  }
  // Its callback must not run once we have left.
  if (pa_operation_get_state(drain) == PA_OPERATION_RUNNING) pa_operation_cancel(drain);
  pa_operation_unref(drain);
  if (aborted_) return true;
  if (stalled) return Fail(kStalledText);
  if (!StreamWorks() || !drain_succeeded_) return Fail(ServerText());
  return true;
}

void PulseOutput::Abort() {
  MainloopLock lock(mainloop_);
  aborted_ = true;
  if (pa_operation* flush = FlushLocked()) pa_operation_unref(flush);
  // The writer may be waiting for room or for the drain.
  WakeWaiter(mainloop_);
}

void PulseOutput::Flush() {
  MainloopLock lock(mainloop_);
  aborted_ = false;
  pa_operation* flush = FlushLocked();
  if (flush == nullptr) return;
  const pa_usec_t deadline = pa_rtclock_now() + kFlushConfirmUsec;
  while (pa_operation_get_state(flush) == PA_OPERATION_RUNNING && StreamWorks() &&
         pa_rtclock_now() < deadline)
    WaitAtMostUntil(deadline);
  pa_operation_unref(flush);
}

pa_operation* PulseOutput::FlushLocked() {
  if (!StreamWorks()) return nullptr;
  // The callback only wakes a waiter: the end of an operation alone
  // wakes nobody.
  return pa_stream_flush(
      stream_,
      [](pa_stream*, int, void* mainloop) {
        WakeWaiter(static_cast<pa_threaded_mainloop*>(mainloop));
      },
      mainloop_);
}

void PulseOutput::WaitAtMostUntil(pa_usec_t deadline) {
  pa_context_rttime_restart(context_, wake_timer_, deadline);
  pa_threaded_mainloop_wait(mainloop_);
}

bool PulseOutput::StreamWorks() const {
  return pa_context_get_state(context_) == PA_CONTEXT_READY &&
         pa_stream_get_state(stream_) == PA_STREAM_READY;
}

bool PulseOutput::Fail(const char* text) {
  failure_ = text;
  return false;
}

const char* PulseOutput::ServerText() const {
  const int error = pa_context_errno(context_);
  return pa_strerror(error != PA_OK ? error : PA_ERR_UNKNOWN);
}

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

  auto output = std::make_unique<PulseOutput>(pa_frame_size(&sample_format));
  output->Connect(sample_format, buffer);
  return output;
}

}  // namespace

const SoundOutputModule PulseOutputModule{"pulse", &PulseOutputOpen};
