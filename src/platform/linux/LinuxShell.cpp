// The Linux platform: arguments as the kernel hands them over, the existence
// test through stat(), the event loop, the hidden X11 window (when there is
// a display), termination signals as close requests, and the error report:
// a box on the display when there is one and it answers in time, else one
// line on standard error; always that line for a play that failed once it
// had started.
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/Platform.h"
#include "platform/linux/LinuxMediaDevice.h"
#include "platform/linux/output/SoundOutputModules.h"
#include "platform/linux/process/EventLoop.h"
#include "platform/linux/process/ProcessEnd.h"
#include "platform/linux/process/Signals.h"
#include "platform/linux/process/StderrReport.h"
#include "platform/linux/sandbox/DecoderProcess.h"
#include "platform/linux/x11/X11ErrorBox.h"
#include "platform/linux/x11/X11Window.h"
#include "platform/linux/x11/X11WindowMaker.h"

namespace {

// A host may start us with standard input, output or error closed. The
// descriptors we open next would take those numbers, and what a library
// writes to standard error (libmpg123 warns about damaged MP3s) would land
// in the X connection or a sound file. /dev/null takes the numbers first
// (open() gives the lowest free one).
void KeepStandardDescriptorsTaken() {
  for (int fd = 0; fd <= 2; ++fd)
    if (fcntl(fd, F_GETFD) < 0) open("/dev/null", O_RDWR);
}

// glibc gives each thread that allocates its own arena, with its own
// partly used pages: the play thread and libpulse's thread added two (92 KiB
// resident in a 10 s MP3 play, against 72 KiB more in the main arena when
// they share it). Both allocate their buffers at the start and then hardly
// at all, so one arena costs no contention.
void KeepOneMallocArena() { mallopt(M_ARENA_MAX, 1); }

class LinuxShell final : public TPlatformShell {
 public:
  LinuxShell(int argc, char** argv) : arguments_(argv + std::min(argc, 1), argv + argc) {
    KeepOneMallocArena();
    KeepStandardDescriptorsTaken();
    close_requests_ = InstallCloseRequestSignals();
    if (close_requests_ >= 0)
      loop_.Watch(close_requests_, [this] {
        DrainCloseRequests(close_requests_);
        TakeCloseRequest();
      });
    // With no argument there is nothing to play, nothing to decode and
    // nothing to connect for.
    if (!arguments_.empty()) {
      // Forked first, while this is the only thread: the sound server's
      // connection below starts the first other one.
      decoder_ = DecoderProcess::Start();
      // The sound server's handshake is the longest step before the first
      // sound; it runs while the window is created and the file opened.
      early_output_ = std::make_shared<EarlySoundOutput>(ConnectSoundOutputEarly(SoundOutputModules()));
    }
  }

  ~LinuxShell() override {
    DestroyMainWindow();
    // The teardown is over; the process ends in EndProcess.
    CancelProcessEnd();
  }

  std::vector<String> Arguments() override { return arguments_; }

  bool FileExists(const String& path) override {
    struct stat status;
    // stat() follows links, so a link counts by what it leads to.
    return !path.empty() && stat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
  }

  void CreateMainWindow(const TMainWindowParams& params) override {
    // Made on the loop's first turn, once the play has started: connecting
    // to the X server takes a few milliseconds that would otherwise come
    // before the first sound. The window is never shown, and until it
    // exists nobody can send it a close request; signals work throughout.
    window_call_ = loop_.CallSoon([this, params] {
      window_call_ = 0;
      ConnectMainWindow(params);
    });
  }

  void DestroyMainWindow() override {
    if (window_call_ != 0) loop_.Unwatch(window_call_);
    window_call_ = 0;
    window_maker_.reset();
    window_.reset();
  }

  void RunEventLoop() override { loop_.Run(); }

  void PostQuit() override { loop_.Quit(); }

  void ShowErrorBox(const String& caption, const String& text) override {
    // Every end from here on is the end of a reported error.
    exit_code_if_forced_ = 1;
    // A display that takes the connection and then never answers (a stale
    // forwarded display, a frozen X server) would keep the box from ever
    // coming up, and Xlib waits for its answers without a deadline: if the
    // box is not up in time, the report goes to standard error and the
    // process ends as it would after the box. Once the box is up, only the
    // user is waited for.
    EndProcessIfStillRunningAfter(kBoxDeadlineMs, exit_code_if_forced_,
                                  StderrReportLine(caption, text));
    // While the box waits for the user, the loop keeps taking close
    // requests (signals, the hidden window's close); one dismisses the box.
    // A box that never came up (no display, or its server went away first)
    // leaves the report to standard error.
    const bool shown = ShowX11ErrorBox(caption, text, loop_, [] { CancelProcessEnd(); });
    if (!shown) {
      CancelProcessEnd();
      WriteStderrReport(caption, text);
    }
    // Only the teardown is left; it must not keep a reported error waiting.
    EndProcessIfStillRunningAfter(kEndDeadlineMs, exit_code_if_forced_);
  }

  void WriteErrorReport(const String& caption, const String& text) override {
    exit_code_if_forced_ = 1;
    WriteStderrReport(caption, text);
    EndProcessIfStillRunningAfter(kEndDeadlineMs, exit_code_if_forced_);
  }

  std::unique_ptr<TMediaDevice> CreateMediaDevice(TMediaDeviceEvents& events) override {
    // The first device gets the early connection; any later one connects
    // on its own.
    auto early = std::move(early_output_);
    // Every device decodes in the one decoder process, one file at a time.
    auto decoder = decoder_;
    LinuxMediaDevice::SourceOpener open_source = [decoder](const std::string& path) {
      if (!decoder) throw SoundFileError(kDecoderFailedText);
      return decoder->Open(path);
    };
    if (!early) return std::make_unique<LinuxMediaDevice>(loop_, events, std::move(open_source));
    return std::make_unique<LinuxMediaDevice>(
        loop_, events, std::move(open_source), [early](int rate, const ChannelLayout& layout) {
          return OpenSoundOutput(SoundOutputModules(), rate, layout, std::move(*early));
        });
  }

 private:
  // Normally the teardown after a close request or an error report takes a
  // few milliseconds; this is only for one that hangs (measured: an X server
  // that stopped answering).
  static constexpr int kEndDeadlineMs = 1000;
  // A box comes up within milliseconds on any display that answers at all,
  // a remote one included; two seconds leave room for a loaded machine.
  static constexpr int kBoxDeadlineMs = 2000;

  void ConnectMainWindow(const TMainWindowParams& params) {
    // Without a display (a service, a test) the program runs all the same;
    // signals are then the only close requests. Connecting waits for the X
    // server, which may never answer, so it is not the main thread's wait:
    // the window comes through the loop when it exists.
    window_maker_ = std::make_unique<X11WindowMaker>(
        X11WindowParams{params.ClassName, params.Caption, params.Left, params.Top,
                        params.ClientWidth, params.ClientHeight},
        loop_, [this](std::unique_ptr<X11Window> window) {
          window_ = std::move(window);
          if (window_) window_->Serve(loop_, [this] { TakeCloseRequest(); });
        });
  }

  void TakeCloseRequest() {
    EndProcessIfStillRunningAfter(kEndDeadlineMs, exit_code_if_forced_);
    loop_.Quit();
  }

  std::vector<String> arguments_;
  int exit_code_if_forced_ = 0;
  EventLoop loop_;
  int close_requests_ = -1;
  std::unique_ptr<X11WindowMaker> window_maker_;
  std::unique_ptr<X11Window> window_;
  EventLoop::WatchId window_call_ = 0;  // the window is still to be made
  std::shared_ptr<DecoderProcess> decoder_;
  // Shared only so that the device's opener (a copyable function) can hold
  // it; used once, by the first open.
  std::shared_ptr<EarlySoundOutput> early_output_;
};

}  // namespace

std::unique_ptr<TPlatformShell> CreatePlatformShell(int argc, char** argv) {
  return std::make_unique<LinuxShell>(argc, argv);
}
