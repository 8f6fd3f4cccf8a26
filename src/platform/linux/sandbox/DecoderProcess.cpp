#include "platform/linux/sandbox/DecoderProcess.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "platform/linux/decode/SoundDecoderChain.h"
#include "platform/linux/limits/ThreadProbe.h"
#include "platform/linux/sandbox/ChannelIo.h"
#include "platform/linux/sandbox/DecoderChild.h"
#include "platform/linux/sandbox/ReplyReader.h"

namespace {

// After a kill, the child is gone within microseconds; this is only for a
// kernel that holds it (an uninterruptible read): the player then ends
// without it, and the kernel's death signal ends it.
constexpr int kReapDeadlineMs = 1000;

}  // namespace

// What the player reads through the child. Each request and its reply cost
// both processes a wake-up (a tenth of a millisecond of CPU on a virtual
// machine): after the first read of a play, which the first sound waits
// for and which is asked exactly, the child is asked for a few reads at
// once, and the rest is kept here for the next reads.
class SandboxedSource final : public SoundSource {
 public:
  SandboxedSource(std::shared_ptr<DecoderProcess> process, const SoundFormat& format)
      : process_(std::move(process)), format_(format) {}

  int Rate() const override { return format_.rate; }
  int Channels() const override { return format_.channels; }
  ChannelLayout Layout() const override { return format_.layout; }
  std::int64_t Frames() const override { return format_.frames; }

  bool Seek(std::int64_t frame) override {
    kept_frames_ = 0;
    ended_ = false;
    first_read_ = true;
    const Request request{RequestKind::kSeek, 0, frame, 0};
    return process_->Exchange(request, {}, -1, 0, 0, nullptr, DecoderProcess::kSeekDeadlineMs)
        .landed;
  }

  std::int64_t Read(float* interleaved, std::int64_t frames) override {
    frames = std::min(frames, kMaxReadFrames);
    if (frames <= 0) return 0;
    if (kept_frames_ == 0 && !ended_) {
      if (first_read_) {
        first_read_ = false;
        return Ask(interleaved, frames, 1);
      }
      const std::int64_t reads = std::min(kReadsAtOnce, kMaxReadFrames / frames);
      kept_.resize(static_cast<std::size_t>(frames * reads * format_.channels));
      kept_frames_ = Ask(kept_.data(), frames, reads);
      kept_start_ = 0;
      if (kept_frames_ == 0) ended_ = true;
    }
    const std::int64_t given = std::min(frames, kept_frames_);
    const auto channels = static_cast<std::size_t>(format_.channels);
    std::copy_n(kept_.data() + static_cast<std::size_t>(kept_start_) * channels,
                static_cast<std::size_t>(given) * channels, interleaved);
    kept_start_ += given;
    kept_frames_ -= given;
    return given;
  }

 private:
  static constexpr std::int64_t kReadsAtOnce = 4;

  // `reads` reads of `frames` each, made by the child as this source's
  // caller would have made them.
  std::int64_t Ask(float* into, std::int64_t frames, std::int64_t reads) {
    const Request request{RequestKind::kRead, 0, frames, reads};
    return process_
        ->Exchange(request, {}, -1, format_.channels, frames * reads, into,
                   DecoderProcess::kReadDeadlineMs)
        .frames;
  }

  std::shared_ptr<DecoderProcess> process_;
  const SoundFormat format_;
  bool first_read_ = true;
  bool ended_ = false;  // the child said so; until the next seek
  std::vector<float> kept_;
  std::int64_t kept_start_ = 0;
  std::int64_t kept_frames_ = 0;
};

std::shared_ptr<DecoderProcess> DecoderProcess::Start() {
  std::shared_ptr<DecoderProcess> process(new DecoderProcess);
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    process->start_error_ = errno;
    return process;
  }
  const pid_t player = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    close(pair[0]);
    RunDecoderChild(pair[1], player);
  }
  close(pair[1]);
  if (pid < 0) {
    process->start_error_ = errno;
    close(pair[0]);
    return process;
  }
  process->pid_ = pid;
  process->channel_ = pair[0];
  // A handle that cannot name another process once this one is reaped.
  process->pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  return process;
}

DecoderProcess::~DecoderProcess() { KillAndReap(); }

std::unique_ptr<SoundSource> DecoderProcess::Open(const std::string& path) {
  if (start_error_ != 0) {
    // A process is a thread to the process limit, and glibc's EAGAIN may
    // be a stack that did not fit, as for a thread.
    const int confirmed = ConfirmedThreadError(start_error_, 0);
    if (confirmed == ENOMEM) throw std::bad_alloc();
    throw SoundFileError(CannotStartThreadText(confirmed));
  }
  const int fd = OpenRegularFile(path);
  const Request request{RequestKind::kOpen,
                        static_cast<std::uint32_t>(std::min<std::size_t>(path.size(), kMaxNameBytes)),
                        0, 0};
  Reply reply;
  try {
    reply = Exchange(request, path.substr(0, kMaxNameBytes), fd, 0, 0, nullptr, kOpenDeadlineMs);
  } catch (...) {
    close(fd);
    throw;
  }
  close(fd);
  return std::make_unique<SandboxedSource>(shared_from_this(), reply.format);
}

Reply DecoderProcess::Exchange(const Request& request, const std::string& name, int file_fd,
                               int channels, std::int64_t max_frames, float* frames_out,
                               int deadline_ms) {
  if (ended_) End();
  if (!SendRequest(channel_, request, name, file_fd)) End();
  Reply reply;
  try {
    reply = ReadReply(channel_, {request.kind, channels, max_frames, frames_out},
                      MonotonicNs() + std::int64_t{deadline_ms} * 1000000);
  } catch (const ChannelBroken&) {
    End();
  }
  if (reply.kind != ReplyKind::kFailure) return reply;
  if (reply.failure == FailureKind::kNoMemory) throw std::bad_alloc();
  throw SoundFileError(reply.text);
}

void DecoderProcess::End() {
  if (!ended_) {
    ended_ = true;
    end_text_ = kDecoderFailedText;
    if (pid_ > 0) {
      // Whatever it was doing, it is done: a child that has already ended
      // tells how by its status.
      KillAndReap();
    }
  }
  if (ended_for_memory_) throw std::bad_alloc();
  throw SoundFileError(end_text_);
}

void DecoderProcess::KillAndReap() {
  if (channel_ >= 0) close(channel_);
  channel_ = -1;
  if (pid_ <= 0) return;
  siginfo_t status{};
  // Ended already (its last words are in its exit code), or killed now.
  bool reaped = waitid(P_PID, static_cast<id_t>(pid_), &status, WEXITED | WNOHANG) == 0 &&
                status.si_pid == pid_;
  if (!reaped) {
    if (pidfd_ >= 0) {
      syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0);
      pollfd gone{pidfd_, POLLIN, 0};
      poll(&gone, 1, kReapDeadlineMs);
    } else {
      kill(pid_, SIGKILL);
    }
    status = {};
    reaped = waitid(P_PID, static_cast<id_t>(pid_), &status,
                    WEXITED | (pidfd_ >= 0 ? WNOHANG : 0)) == 0 &&
             status.si_pid == pid_;
  }
  if (reaped && status.si_code == CLD_EXITED && status.si_status == kChildExitNoMemory)
    ended_for_memory_ = true;
  if (pidfd_ >= 0) close(pidfd_);
  pidfd_ = -1;
  pid_ = -1;
}
