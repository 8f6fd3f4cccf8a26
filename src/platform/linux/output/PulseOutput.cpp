#include "platform/linux/output/PulseOutput.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/ErrorText.h"
#include "platform/linux/output/LibpulseThread.h"
#include "platform/linux/output/PulseChannelMap.h"
#include "platform/linux/output/QuietLibpulse.h"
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
// The server starts playing once this much is queued, rather than waiting
// for the whole buffer: the first sound no longer waits for half a second
// of decoding, and decoding runs far ahead of playing from then on.
constexpr pa_usec_t kStartPlayingUsec = kServerRequestUsec;
constexpr pa_usec_t kStallLimitUsec =
    static_cast<pa_usec_t>(std::chrono::microseconds(kOutputStallLimit).count());

// How long Flush waits for the server to confirm that it dropped what it
// held. Without the wait the process could end (and close its connection)
// before the server had read the flush, and it played on for up to a tenth
// of a second after our end (measured: 15 of 200 random close requests).
// A frozen server gets no longer than this: then what it holds may sound
// when it wakes, which only the server could prevent.
constexpr pa_usec_t kFlushConfirmUsec = 250 * 1000;

// How long a connection dropped in the middle of its handshake waits for
// the handshake to end (about 4 ms normally) before it is torn down anyway.
constexpr pa_usec_t kHandshakeEndUsec = 250 * 1000;

// How the stream presents itself to the desktop's mixer and to the
// server's policies (ducking, per-role volumes), as other players' do.
// There is no desktop entry or icon of our own to name, so the id is the
// program's name and the icon the theme's generic one for sound.
constexpr char kApplicationName[] = "PalveroAudioPlayer";
constexpr char kApplicationIcon[] = "audio-x-generic";
// A host starts us to play a file or a part of one for it to be heard, as
// a music player does, so "music". "event" would file it with the
// desktop's alert sounds: under their volume (often turned down or muted)
// and under the policies for short notification blips.
constexpr char kMediaRole[] = "music";

constexpr char kStalledText[] = "The sound server stopped taking sound.";
constexpr char kNoAnswerText[] = "The sound server did not answer.";
constexpr char kNotStartedText[] = "The sound server did not start the stream.";
constexpr char kLoopNotStartedText[] = "The sound server's connection did not start.";

// Whether the mainloop's thread has run its first callback. libpulse cannot
// tell whether that thread was made (pa_thread_new takes pthread_create's
// positive error for success), so this is how we know it exists: the
// callback says so. Shared with that callback, which may come after its
// output was given up for lost (then it does nothing).
class PulseOutput;
struct LoopStart {
  std::mutex mutex;
  std::condition_variable ran_cv;
  bool ran = false;        // under `mutex`
  bool given_up = false;   // under the mainloop's lock
  PulseOutput* output = nullptr;
};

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

// Thread contract: Write, Drain and FailureText on the player thread
// (WriteWithoutWaiting on the main thread before that thread starts); Abort
// on the main thread at any time; StartConnecting, OpenStream, Flush and the
// destructor on the main thread while no player thread runs. The context is
// created on the mainloop's thread (one made again without shared memory,
// by OpenStream with the lock held). Everything shared with that thread (the
// context itself, aborted_, drain_succeeded_, the connect and wake-timer
// state) is guarded by the mainloop's lock, until the destructor has stopped
// that thread. Waiting is pa_threaded_mainloop_wait, which lets go of the
// lock; every callback wakes the waiter, which then looks at the stream
// again. Every wait has a deadline, the wait for the mainloop's thread to
// run at all included (LoopStart, a condition variable of our own: that
// thread may not exist to wake anyone); an output whose thread never ran is
// not stopped but left, with its first callback given up.
//
// Opening has two steps, so that the server's handshake (the slowest part of
// the way to the first sound) can run while the file is still being opened:
// StartConnecting, then OpenStream once the sound's format is known.
class PulseOutput final : public SoundOutput, public SoundOutputConnection {
 public:
  PulseOutput() = default;
  ~PulseOutput() override;

  // Starts connecting to the server and returns without waiting for it;
  // throws SoundOutputError.
  void StartConnecting();
  // Waits for the connection, then opens the stream; throws
  // SoundOutputError.
  void OpenStream(const pa_sample_spec& format, const pa_channel_map& map,
                  const pa_buffer_attr& buffer);

  bool Write(const float* frames, std::size_t frameCount) override;
  std::size_t WriteWithoutWaiting(const float* frames, std::size_t frameCount) override;
  bool Drain() override;
  void Abort() override;
  void Flush() override;
  std::string FailureText() const override { return failure_; }

 private:
  static void WakeWaiter(pa_threaded_mainloop* mainloop) {
    pa_threaded_mainloop_signal(mainloop, 0);
  }
  // Every libpulse callback that only wakes the waiter, who then looks at
  // the context and the stream again: what libpulse tells it (`Told`, the
  // callback's own arguments) is ignored; `mainloop` is ours.
  template <class... Told>
  static void WakeOn(Told..., void* mainloop) {
    WakeWaiter(static_cast<pa_threaded_mainloop*>(mainloop));
  }
  // Lock held: waits for any callback, or until the time `deadline`
  // (pa_rtclock_now's clock) has come.
  void WaitAtMostUntil(pa_usec_t deadline);
  // On the mainloop's thread, lock held: creates the context and starts
  // connecting it.
  void ConnectOnMainloop();
  // Lock held: creates context_ (without the shared-memory transport when
  // shm_off_) and starts connecting it; the reason when it could not.
  std::string ConnectContext();
  // Lock held: whether the failed context is worth another one without the
  // shared-memory transport, which is then started.
  bool ReconnectWithoutSharedMemory();
  // Lock held: waits, with the lock let go, until the mainloop's thread has
  // run its first callback or `deadline` has come; whether it has.
  bool LoopStartedBy(std::chrono::steady_clock::time_point deadline);
  // Lock held: the context is connected but not yet ready.
  bool Handshaking() const;
  bool StreamWorks() const;
  bool Fail(const char* text);
  const char* ServerText() const;
  // Lock held: asks the server to drop what it holds; returns the
  // operation to wait for (or null).
  pa_operation* FlushLocked();

  std::size_t frame_bytes_ = 0;
  pa_threaded_mainloop* mainloop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  pa_time_event* wake_timer_ = nullptr;
  // When the wake timer fires next (PA_USEC_INVALID: disarmed). Re-arming
  // costs the mainloop thread a wake-up, so a timer that fires no later
  // than the new deadline is left as it is: an early wake just waits again.
  pa_usec_t wake_timer_at_ = PA_USEC_INVALID;
  // Written since the last drain finished: what a Flush would have to drop.
  bool unplayed_ = false;
  // Set by ConnectOnMainloop, with the reason when it could not even start.
  bool connect_started_ = false;
  std::shared_ptr<LoopStart> loop_start_ = std::make_shared<LoopStart>();
  std::string connect_error_;
  // The context goes without the shared-memory transport (see
  // ReconnectWithoutSharedMemory).
  bool shm_off_ = false;
  // Set by the destructor: a ConnectOnMainloop still to come must not
  // create a context then.
  bool closing_ = false;
  bool aborted_ = false;
  bool drain_succeeded_ = false;
  std::string failure_;
};

PulseOutput::~PulseOutput() {
  if (mainloop_ == nullptr) return;
  {
    MainloopLock lock(mainloop_);
    // A mainloop whose thread never ran cannot be stopped (libpulse would
    // join a thread that does not exist): it is left as it is, and a thread
    // that runs after all finds its callback given up.
    if (!LoopStartedBy(std::chrono::steady_clock::now() +
                       std::chrono::microseconds(kHandshakeEndUsec))) {
      loop_start_->given_up = true;
      return;
    }
  }
  {
    // Nothing here waits for the server beyond kHandshakeEndUsec: a frozen
    // one must not keep us.
    MainloopLock lock(mainloop_);
    // A context still shaking hands has the server's descriptors on their
    // way to it (its memory pool), and libpulse leaves them open when it is
    // disconnected in between: an early connection dropped because the file
    // would not open did so. Let the handshake end either way first.
    const pa_usec_t deadline = pa_rtclock_now() + kHandshakeEndUsec;
    while (connect_started_ && wake_timer_ != nullptr && Handshaking() &&
           pa_rtclock_now() < deadline)
      WaitAtMostUntil(deadline);
    closing_ = true;
  }
  // The mainloop's thread goes first; then nothing else touches our objects
  // and they are torn down without the lock. Torn down under the lock, each
  // event freed woke that thread, which then waited for the lock before it
  // could be stopped (measured: 0.2 ms more from the drain to the end).
  pa_threaded_mainloop_stop(mainloop_);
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
  pa_threaded_mainloop_free(mainloop_);
}

void PulseOutput::StartConnecting() {
  QuietLibpulse();
  // The thread must be possible before libpulse is asked for it: it would
  // not say when it could not make one, and we would wait for it in vain.
  RequireRoomForLibpulseThread();
  mainloop_ = pa_threaded_mainloop_new();
  if (mainloop_ == nullptr) throw SoundOutputError(pa_strerror(PA_ERR_INTERNAL));
  MainloopLock lock(mainloop_);
  // Even creating the context costs a millisecond or two (the client
  // configuration, the shared memory pool): that, too, runs on the
  // mainloop's thread, first thing.
  loop_start_->output = this;
  pa_mainloop_api_once(
      pa_threaded_mainloop_get_api(mainloop_),
      [](pa_mainloop_api*, void* data) {
        const std::unique_ptr<std::shared_ptr<LoopStart>> start(
            static_cast<std::shared_ptr<LoopStart>*>(data));
        if ((*start)->given_up) return;
        (*start)->output->ConnectOnMainloop();
        {
          std::lock_guard<std::mutex> ran((*start)->mutex);
          (*start)->ran = true;
        }
        (*start)->ran_cv.notify_all();
      },
      new std::shared_ptr<LoopStart>(loop_start_));
  // The mainloop's thread is ours to signal, not the system's.
  AllSignalsBlockedForNewThreads close_requests_stay_with_the_loop;
  // It fails only when no thread can be made: no room for its stack.
  if (pa_threaded_mainloop_start(mainloop_) < 0) throw SoundOutputError(NotEnoughMemoryText);
}

void PulseOutput::ConnectOnMainloop() {
  if (!closing_) connect_error_ = ConnectContext();
  connect_started_ = true;
  WakeWaiter(mainloop_);
}

bool PulseOutput::LoopStartedBy(std::chrono::steady_clock::time_point deadline) {
  if (connect_started_) return true;
  pa_threaded_mainloop_unlock(mainloop_);
  bool ran = false;
  {
    std::unique_lock<std::mutex> lock(loop_start_->mutex);
    ran = loop_start_->ran_cv.wait_until(lock, deadline, [this] { return loop_start_->ran; });
  }
  pa_threaded_mainloop_lock(mainloop_);
  return ran;
}

std::string PulseOutput::ConnectContext() {
  pa_proplist* about = pa_proplist_new();
  pa_proplist_sets(about, PA_PROP_APPLICATION_NAME, kApplicationName);
  pa_proplist_sets(about, PA_PROP_APPLICATION_ID, kApplicationName);
  pa_proplist_sets(about, PA_PROP_APPLICATION_ICON_NAME, kApplicationIcon);
  if (shm_off_) pa_proplist_sets(about, PA_PROP_CONTEXT_FORCE_DISABLE_SHM, "yes");
  context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(mainloop_),
                                          kApplicationName, about);
  pa_proplist_free(about);
  // libpulse fails here only when it cannot map its memory pool (64 MiB of
  // address space, shared or, failing that, private).
  if (context_ == nullptr) return NotEnoughMemoryText;
  pa_context_set_state_callback(context_, WakeOn<pa_context*>, mainloop_);
  if (wake_timer_ == nullptr) {
    // Wakes a waiter whose deadline has come; disarmed until then. An event
    // of the mainloop's: a later context keeps it.
    wake_timer_ = pa_context_rttime_new(
        context_, PA_USEC_INVALID,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
          auto* output = static_cast<PulseOutput*>(self);
          output->wake_timer_at_ = PA_USEC_INVALID;
          WakeWaiter(output->mainloop_);
        },
        this);
    if (wake_timer_ == nullptr) return pa_strerror(PA_ERR_INTERNAL);
  }
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) return ServerText();
  return {};
}

bool PulseOutput::ReconnectWithoutSharedMemory() {
  // The server hands a client that may share memory its own pool to map,
  // another 64 MiB of address space: where that does not fit (a process
  // under an address space limit, a machine that commits no more memory),
  // libpulse fails the connection as a protocol error. The same server
  // takes the sound through the socket instead.
  if (shm_off_ || pa_context_errno(context_) != PA_ERR_PROTOCOL) return false;
  shm_off_ = true;
  pa_context_set_state_callback(context_, nullptr, nullptr);
  pa_context_disconnect(context_);
  pa_context_unref(context_);
  context_ = nullptr;
  const std::string error = ConnectContext();
  if (error.empty()) return true;
  if (context_ == nullptr) throw SoundOutputError(error);
  return false;
}

void PulseOutput::OpenStream(const pa_sample_spec& format, const pa_channel_map& map,
                             const pa_buffer_attr& buffer) {
  frame_bytes_ = pa_frame_size(&format);
  MainloopLock lock(mainloop_);
  // The mainloop's thread runs ConnectOnMainloop before anything else, and
  // nothing in it waits for the server; a thread that has not run it within
  // the time a stalled output gets never will.
  if (!LoopStartedBy(std::chrono::steady_clock::now() + kOutputStallLimit))
    throw SoundOutputUnresponsive(kLoopNotStartedText);
  if (!connect_error_.empty()) throw SoundOutputError(connect_error_);
  // A server that takes the connection but never answers, or a stream that
  // nothing ever links to a sink (PipeWire without its session manager),
  // would keep us waiting for ever: both get the time a stalled output gets.
  const pa_usec_t deadline = pa_rtclock_now() + kStallLimitUsec;
  for (;;) {
    const pa_context_state_t state = pa_context_get_state(context_);
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state)) {
      if (ReconnectWithoutSharedMemory()) continue;
      throw SoundOutputError(ServerText());
    }
    if (pa_rtclock_now() >= deadline) throw SoundOutputUnresponsive(kNoAnswerText);
    WaitAtMostUntil(deadline);
  }

  pa_proplist* about = pa_proplist_new();
  pa_proplist_sets(about, PA_PROP_MEDIA_ROLE, kMediaRole);
  stream_ = pa_stream_new_with_proplist(context_, "Playback", &format, &map, about);
  pa_proplist_free(about);
  if (stream_ == nullptr) throw SoundOutputError(ServerText());
  pa_stream_set_state_callback(stream_, WakeOn<pa_stream*>, mainloop_);
  pa_stream_set_write_callback(stream_, WakeOn<pa_stream*, std::size_t>, mainloop_);
  // The server sizes its own latency to our buffer. No timing updates: they
  // cost a round trip to the server ten times a second, and nothing here
  // needs the exact latency (the drain's bound is the buffer's size).
  const auto flags = PA_STREAM_ADJUST_LATENCY;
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
    unplayed_ = true;
    bytes += now_bytes;
    left -= now_bytes;
    deadline = pa_rtclock_now() + kStallLimitUsec;
  }
  return true;
}

std::size_t PulseOutput::WriteWithoutWaiting(const float* frames, std::size_t frameCount) {
  MainloopLock lock(mainloop_);
  if (aborted_ || !StreamWorks()) return 0;
  const std::size_t room = pa_stream_writable_size(stream_);
  if (room == static_cast<std::size_t>(-1)) return 0;
  const std::size_t now_frames = std::min(room / frame_bytes_, frameCount);
  if (now_frames == 0) return 0;
  if (pa_stream_write(stream_, frames, now_frames * frame_bytes_, nullptr, 0, PA_SEEK_RELATIVE) < 0)
    return 0;
  unplayed_ = true;
  return now_frames;
}

bool PulseOutput::Drain() {
  MainloopLock lock(mainloop_);
  if (aborted_) return true;
  if (!StreamWorks()) return Fail(ServerText());
  // At most a full buffer is still to be heard (Write never fills it past
  // its target length), plus the same grace as for a write.
  pa_usec_t buffered = kServerBufferUsec;
  if (const pa_buffer_attr* attr = pa_stream_get_buffer_attr(stream_))
    buffered = std::max(buffered, pa_bytes_to_usec(attr->tlength, pa_stream_get_sample_spec(stream_)));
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
  unplayed_ = false;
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
  // After a finished drain the server holds nothing of ours: no round trip.
  if (!unplayed_) return;
  unplayed_ = false;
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
  return pa_stream_flush(stream_, WakeOn<pa_stream*, int>, mainloop_);
}

void PulseOutput::WaitAtMostUntil(pa_usec_t deadline) {
  if (wake_timer_at_ == PA_USEC_INVALID || wake_timer_at_ > deadline) {
    pa_context_rttime_restart(context_, wake_timer_, deadline);
    wake_timer_at_ = deadline;
  }
  pa_threaded_mainloop_wait(mainloop_);
}

bool PulseOutput::Handshaking() const {
  if (context_ == nullptr) return false;
  const pa_context_state_t state = pa_context_get_state(context_);
  return state == PA_CONTEXT_CONNECTING || state == PA_CONTEXT_AUTHORIZING ||
         state == PA_CONTEXT_SETTING_NAME;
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

std::unique_ptr<SoundOutput> OpenOn(std::unique_ptr<PulseOutput> output, int rate,
                                    const ChannelLayout& layout) {
  const int channels = layout.channels;
  pa_sample_spec sample_format = {};
  sample_format.format = PA_SAMPLE_FLOAT32NE;
  sample_format.rate = static_cast<std::uint32_t>(rate);
  sample_format.channels = static_cast<std::uint8_t>(channels);
  if (channels > static_cast<int>(PA_CHANNELS_MAX) || !pa_sample_spec_valid(&sample_format))
    throw SoundOutputError(pa_strerror(PA_ERR_NOTSUPPORTED));

  pa_buffer_attr buffer = {};
  buffer.maxlength = static_cast<std::uint32_t>(-1);
  buffer.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kServerBufferUsec, &sample_format));
  buffer.prebuf = static_cast<std::uint32_t>(pa_usec_to_bytes(kStartPlayingUsec, &sample_format));
  buffer.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes(kServerRequestUsec, &sample_format));
  buffer.fragsize = static_cast<std::uint32_t>(-1);

  output->OpenStream(sample_format, PulseChannelMap(layout), buffer);
  return output;
}

std::unique_ptr<SoundOutputConnection> PulseOutputConnectEarly() {
  auto output = std::make_unique<PulseOutput>();
  output->StartConnecting();
  return output;
}

std::unique_ptr<SoundOutput> PulseOutputOpenConnected(std::unique_ptr<SoundOutputConnection> early,
                                                      int rate,
                                                      const ChannelLayout& layout) {
  // Only this module's own early connection is handed back to it.
  std::unique_ptr<PulseOutput> output(static_cast<PulseOutput*>(early.release()));
  return OpenOn(std::move(output), rate, layout);
}

std::unique_ptr<SoundOutput> PulseOutputOpen(int rate, const ChannelLayout& layout) {
  return PulseOutputOpenConnected(PulseOutputConnectEarly(), rate, layout);
}

}  // namespace

const SoundOutputModule PulseOutputModule{"pulse", &PulseOutputOpen, &PulseOutputConnectEarly,
                                          &PulseOutputOpenConnected};
