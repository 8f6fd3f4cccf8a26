#include "platform/linux/sandbox/DecoderChild.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/linux/decode/PlayerDecoders.h"
#include "platform/linux/decode/SoundDecoderChain.h"
#include "platform/linux/limits/AddressSpaceProbe.h"
#include "platform/linux/sandbox/ChannelIo.h"
#include "platform/linux/sandbox/Confinement.h"

namespace {

constexpr int kChannelFd = 3;

// The player has gone (its end of the channel closed): the child goes too,
// with nothing of its own left open.
[[noreturn]] void EndWithThePlayer() {
  close(kChannelFd);
  _exit(0);
}

// Only the channel stays open: at 3, with 0 to 2 closed (nothing of a
// library's complaints reaches the player's standard error).
void KeepOnlyTheChannel(int channel) {
  if (channel != kChannelFd) {
    dup2(channel, kChannelFd);
    close(channel);
  }
  fcntl(kChannelFd, F_SETFD, FD_CLOEXEC);
  for (int fd = 0; fd < kChannelFd; ++fd) close(fd);
  if (syscall(SYS_close_range, kChannelFd + 1, ~0U, 0) != 0) {
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    const rlim_t last = std::min<rlim_t>(files.rlim_cur, 1 << 16);
    for (rlim_t fd = kChannelFd + 1; fd < last; ++fd) close(static_cast<int>(fd));
  }
}

// A fault or an abort where the address space has no room left is the
// child's memory running out (FluidSynth and GLib do not check every
// allocation): it says so by its exit code, the only last words a signal
// handler can safely give. Anything else dies of its signal.
void OnFatalSignal(int signal_number) {
  if (MemoryRanOut()) _exit(kChildExitNoMemory);
  ::signal(signal_number, SIG_DFL);
  raise(signal_number);
}

void TakeSignalsAsAProcessOfItsOwn() {
  for (int number = 1; number < NSIG; ++number) ::signal(number, SIG_DFL);
  for (int number : {SIGSEGV, SIGBUS, SIGABRT, SIGTRAP, SIGILL, SIGFPE})
    ::signal(number, OnFatalSignal);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

class Server {
 public:
  void Serve() {
    for (;;) {
      Request request;
      std::string name;
      int file_fd = -1;
      if (!ReceiveRequest(kChannelFd, request, name, file_fd)) {
        source_.reset();
        EndWithThePlayer();
      }
      try {
        Answer(request, name, file_fd);
      } catch (const SoundFileError& error) {
        Fail(FailureKind::kFileError, error.what());
      } catch (const std::bad_alloc&) {
        Fail(FailureKind::kNoMemory, "");
      }
    }
  }

 private:
  void Answer(const Request& request, const std::string& name, int file_fd) {
    switch (request.kind) {
      case RequestKind::kOpen: {
        source_.reset();
        if (file_fd < 0) throw SoundFileError(kDecoderFailedText);
        source_ = OpenSoundSource(file_fd, name, PlayerDecoders());
        const SoundFormat format{source_->Rate(), source_->Channels(), source_->Frames(),
                                 source_->Layout()};
        return Send(ReplyKind::kFormat, &format, sizeof format);
      }
      case RequestKind::kSeek: {
        if (!source_) throw SoundFileError(kDecoderFailedText);
        const SoughtReply sought{source_->Seek(request.value) ? 1 : 0, 0};
        return Send(ReplyKind::kSought, &sought, sizeof sought);
      }
      case RequestKind::kRead: {
        if (!source_) throw SoundFileError(kDecoderFailedText);
        const std::int64_t each = std::clamp<std::int64_t>(request.value, 1, kMaxReadFrames);
        const std::int64_t reads = std::clamp<std::int64_t>(request.reads, 1, kMaxReadFrames / each);
        const auto channels = static_cast<std::size_t>(source_->Channels());
        buffer_.resize(static_cast<std::size_t>(each * reads) * channels);
        std::int64_t done = 0;
        for (std::int64_t turn = 0; turn < reads; ++turn) {
          float* into = buffer_.data() + static_cast<std::size_t>(done) * channels;
          const std::int64_t read = std::clamp<std::int64_t>(source_->Read(into, each), 0, each);
          done += read;
          if (read < each) break;
        }
        if (done == 0) return Send(ReplyKind::kEnd, nullptr, 0);
        return Send(ReplyKind::kFrames, buffer_.data(),
                    static_cast<std::size_t>(done) * channels * sizeof(float));
      }
    }
    _exit(1);  // no player asks that
  }

  static void Send(ReplyKind kind, const void* payload, std::size_t bytes) {
    const ReplyHeader header{kind, static_cast<std::uint32_t>(bytes)};
    if (!WriteReply(kChannelFd, header, payload)) EndWithThePlayer();
  }

  static void Fail(FailureKind kind, const char* text) {
    FailureReply failure{};
    failure.kind = kind;
    std::strncpy(failure.text, text, sizeof failure.text - 1);
    Send(ReplyKind::kFailure, &failure, sizeof failure);
  }

  std::unique_ptr<SoundSource> source_;
  std::vector<float> buffer_;
};

}  // namespace

void RunDecoderChild(int channel, pid_t player) {
  // Ends with the player, whatever ends it; one that ended before this
  // line is noticed here.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != player) _exit(0);
  KeepOnlyTheChannel(channel);
  // The loader searches the library path the player was started with: the
  // libraries it would load from there are the ones to be read.
  std::vector<std::string> folders;
  if (const char* path = std::getenv("LD_LIBRARY_PATH")) {
    std::string list(path);
    for (std::size_t start = 0; start <= list.size();) {
      const std::size_t end = std::min(list.find(':', start), list.size());
      if (end > start) folders.push_back(list.substr(start, end - start));
      start = end + 1;
    }
  }
  clearenv();
  TakeSignalsAsAProcessOfItsOwn();
  ConfineThisProcess(folders, FilesTheDecodersRead());
  Server().Serve();
  _exit(0);
}
