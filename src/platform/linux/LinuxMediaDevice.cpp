#include "platform/linux/LinuxMediaDevice.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <system_error>
#include <vector>

#include "core/ErrorText.h"
#include "core/Exceptions.h"
#include "platform/linux/PlayRange.h"
#include "platform/linux/limits/ThreadProbe.h"
#include "platform/linux/output/SoundOutputModules.h"
#include "platform/linux/process/Signals.h"

namespace {

// One chunk is what the sound server asks for at a time (output/PulseOutput's
// request size), so that each request costs one write and one wake-up. A
// stop is still seen within one chunk's decoding, a fraction of a
// millisecond: a blocked write is woken by Abort at once.
constexpr int kChunksPerSecond = 20;

std::int64_t ChunkFrames(const SoundSource& source) {
  return std::max(1, source.Rate() / kChunksPerSecond);
}

// A length that only the end of decoding tells: a play runs until the
// source runs dry.
std::int64_t TotalFrames(const SoundSource& source) {
  return source.Frames() != SoundSource::kUnknownLength ? source.Frames()
                                                        : std::numeric_limits<std::int64_t>::max();
}

String DeviceErrorText(const char* text) {
  if (text == nullptr || *text == '\0') return UnknownMediaErrorText;
  return text;
}

}  // namespace

LinuxMediaDevice::LinuxMediaDevice(EventLoop& loop, TMediaDeviceEvents& events,
                                   SourceOpener openSource, OutputOpener openOutput)
    : loop_(loop),
      events_(events),
      open_source_(std::move(openSource)),
      open_output_(openOutput ? std::move(openOutput) : [](int rate, const ChannelLayout& layout) {
        return OpenSoundOutput(SoundOutputModules(), rate, layout);
      }) {}

LinuxMediaDevice::~LinuxMediaDevice() {
  StopPlay();
  if (output_) output_->Flush();  // what the server still holds must not sound
  output_.reset();
  source_.reset();
}

void LinuxMediaDevice::Open(const String& fileName, std::optional<std::int32_t> firstPlayFrom) {
  // Opening may block (a slow file system, a sound server that hangs); a
  // close request must still end the process meanwhile.
  ExitOnCloseRequestWhileBlocked close_requests_end_process;
  try {
    auto source = open_source_(fileName);
    // The seek comes before the output, on the freshly opened file (where
    // every decoder lands exactly), and so beside the sound server's
    // handshake rather than after it: far into a long MP3 it walks most of
    // the file.
    std::int64_t position = 0;
    if (firstPlayFrom) {
      const std::int64_t first =
          PlayRangeFrames(firstPlayFrom, std::nullopt, 0, TotalFrames(*source), source->Rate())
              .First;
      if (first != 0) position = source->Seek(first) ? first : kNowhere;
    }
    auto output = open_output_(source->Rate(), source->Layout());
    source_ = std::move(source);
    output_ = std::move(output);
    position_ = position;
    played_ = false;
  } catch (const SoundFileError& error) {
    throw EMCIDeviceError(DeviceErrorText(error.what()));
  } catch (const SoundOutputError& error) {
    throw EMCIDeviceError(DeviceErrorText(error.what()));
  } catch (const std::bad_alloc&) {
    throw EMCIDeviceError(NotEnoughMemoryText);
  }
}

void LinuxMediaDevice::Play(std::optional<std::int32_t> from,
                            std::optional<std::int32_t> to, bool notify) {
  // One play at a time: an earlier one stops here, unreported.
  StopPlay();
  notify_ = notify;
  failure_text_.clear();
  if (!source_) return FinishSoon(nvFailure, String());  // nothing open: refused
  if (finished_fd_ < 0) finished_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (finished_fd_ < 0) return FinishSoon(nvFailure, std::strerror(errno));

  const FrameRange range = PlayRangeFrames(from, to, played_ ? position_ : 0,
                                           TotalFrames(*source_), source_->Rate());
  played_ = true;
  stop_ = false;
  // A play that needs no seek (it starts where the source stands: where
  // Open went, or where the last play ended) gets its first chunk decoded
  // and handed over here rather than by the thread: the server starts the
  // sound without waiting for a thread to be scheduled. (Any other seek is
  // the thread's: it must come first, before anything is read, to land
  // exactly.)
  bool began = false;
  unwritten_.clear();
  if (range.First < range.End && range.First == position_) {
    const int channels = source_->Channels();
    const std::int64_t chunk_frames = std::min(ChunkFrames(*source_), range.End - range.First);
    std::vector<float> chunk(static_cast<std::size_t>(chunk_frames * channels));
    std::int64_t read = 0;
    try {
      // Reading may block as opening may (a slow file system).
      ExitOnCloseRequestWhileBlocked close_requests_end_process;
      read = source_->Read(chunk.data(), chunk_frames);
    } catch (const SoundFileError& error) {
      // The play has begun: its failure is reported as one on the way.
      return FinishSoon(nvFailure, DeviceErrorText(error.what()));
    } catch (const std::bad_alloc&) {
      return FinishSoon(nvFailure, NotEnoughMemoryText);
    }
    position_ += read;
    // What the output does not take at once (nothing, normally) the thread
    // writes first.
    const std::size_t taken =
        output_->WriteWithoutWaiting(chunk.data(), static_cast<std::size_t>(read));
    unwritten_.assign(chunk.begin() + static_cast<std::ptrdiff_t>(taken) * channels,
                      chunk.begin() + static_cast<std::ptrdiff_t>(read) * channels);
    began = true;
  }
  StartPlayThread(began ? position_ : range.First, range.End, began);
}

bool LinuxMediaDevice::StartPlayThread(std::int64_t first, std::int64_t end, bool began) {
  finished_watch_ = loop_.Watch(finished_fd_, [this] { OnPlayThreadFinished(); });
  try {
    AllSignalsBlockedForNewThreads close_requests_stay_with_the_loop;
    thread_ = std::thread(&LinuxMediaDevice::PlayFrames, this, first, end, began);
    return true;
  } catch (const std::system_error& error) {
    loop_.Unwatch(finished_watch_);
    finished_watch_ = 0;
    // glibc reports a thread stack it could not map as EAGAIN, as it does
    // the process limit: only a stack that does not fit now either is no
    // memory.
    const int confirmed = ConfirmedThreadError(error.code().value(), 0);
    FinishSoon(nvFailure, confirmed == ENOMEM ? String(NotEnoughMemoryText)
                                              : String(CannotStartThreadText(confirmed)));
    return false;
  }
}

void LinuxMediaDevice::PlayFrames(std::int64_t first, std::int64_t end, bool began) {
  bool out_of_memory = false;
  String decoder_failure;
  try {
    outcome_ = WriteFrames(first, end, began);
  } catch (const SoundFileError& error) {
    // The decoder broke off: what sounded stays, the rest is a failure,
    // never the play's end.
    outcome_ = nvFailure;
    decoder_failure = DeviceErrorText(error.what());
  } catch (const std::bad_alloc&) {
    // A decoder's buffers or the chunk did not fit; on this thread an
    // exception left uncaught would end the process without a report.
    outcome_ = nvFailure;
    out_of_memory = true;
  }
  // A failure on the way always has a reason to show, if only the fallback;
  // an empty text would pass for a play refused at once.
  if (outcome_ == nvFailure)
    failure_text_ = out_of_memory              ? String(NotEnoughMemoryText)
                    : !decoder_failure.empty() ? decoder_failure
                                               : DeviceErrorText(output_ ? output_->FailureText().c_str() : nullptr);
  const std::uint64_t one = 1;
  [[maybe_unused]] auto ignored = write(finished_fd_, &one, sizeof one);
}

TMPNotifyValues LinuxMediaDevice::WriteFrames(std::int64_t first, std::int64_t end, bool began) {
  if (!began) {
    if (first >= end) return nvSuccessful;
    // A start other than where the source stands (Open went to the one it
    // was told of): one seek, straight to the first frame; every decoder
    // lands on the exact sample (gapless MP3 included).
    if (first != position_ && !source_->Seek(first)) {
      position_ = kNowhere;
      return nvFailure;
    }
    position_ = first;
  }
  const int channels = source_->Channels();
  if (!unwritten_.empty() &&
      !output_->Write(unwritten_.data(), unwritten_.size() / static_cast<std::size_t>(channels)))
    return stop_ ? nvAborted : nvFailure;

  const std::int64_t chunk_frames = ChunkFrames(*source_);
  std::vector<float> chunk(static_cast<std::size_t>(chunk_frames * channels));
  while (position_ < end) {
    if (stop_) return nvAborted;
    const std::int64_t wanted = std::min(chunk_frames, end - position_);
    const std::int64_t read = source_->Read(chunk.data(), wanted);
    if (read == 0) break;  // the file ended early (or broke off): play what we had
    position_ += read;
    if (!output_->Write(chunk.data(), static_cast<std::size_t>(read)))
      return stop_ ? nvAborted : nvFailure;
  }
  if (stop_) return nvAborted;
  // An abort that comes during the drain makes it return early, with an
  // answer that says nothing (SoundOutput.h): the stop decides.
  const bool drained = output_->Drain();
  if (stop_) return nvAborted;
  return drained ? nvSuccessful : nvFailure;
}

void LinuxMediaDevice::OnPlayThreadFinished() {
  loop_.Unwatch(finished_watch_);
  finished_watch_ = 0;
  std::uint64_t count;
  [[maybe_unused]] auto ignored = read(finished_fd_, &count, sizeof count);
  if (thread_.joinable()) thread_.join();
  Finish(outcome_);
}

void LinuxMediaDevice::FinishSoon(TMPNotifyValues value, String failureText) {
  failure_text_ = std::move(failureText);
  finish_call_ = loop_.CallSoon([this, value] {
    finish_call_ = 0;
    Finish(value);
  });
}

void LinuxMediaDevice::Finish(TMPNotifyValues value) {
  if (!notify_) return;
  notify_ = false;
  // Last action: the owner may destroy us inside the call.
  events_.PlayFinished(value);
}

void LinuxMediaDevice::StopPlay() {
  if (finish_call_ != 0) loop_.Unwatch(finish_call_);
  finish_call_ = 0;
  if (finished_watch_ != 0) loop_.Unwatch(finished_watch_);
  finished_watch_ = 0;
  if (thread_.joinable()) {
    stop_ = true;
    output_->Abort();
    thread_.join();
    output_->Flush();
  }
  if (finished_fd_ >= 0) {
    close(finished_fd_);
    finished_fd_ = -1;
  }
}
