// The Linux platform: arguments as the kernel hands them over, the existence
// test through stat(), the event loop, the hidden X11 window (when there is
// a display), termination signals as close requests, and the error report.
#include <fcntl.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "app/Platform.h"
#include "platform/linux/LinuxMediaDevice.h"
#include "platform/linux/process/EventLoop.h"
#include "platform/linux/process/Signals.h"
#include "platform/linux/process/StderrReport.h"
#include "platform/linux/x11/X11ErrorBox.h"
#include "platform/linux/x11/X11Window.h"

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

class LinuxShell final : public TPlatformShell {
 public:
  LinuxShell(int argc, char** argv) : arguments_(argv + std::min(argc, 1), argv + argc) {
    KeepStandardDescriptorsTaken();
    close_requests_ = InstallCloseRequestSignals();
    if (close_requests_ >= 0)
      loop_.Watch(close_requests_, [this] {
        DrainCloseRequests(close_requests_);
        TakeCloseRequest();
      });
  }

  std::vector<String> Arguments() override { return arguments_; }

  bool FileExists(const String& path) override {
    struct stat status;
    // stat() follows links, so a link counts by what it leads to.
    return !path.empty() && stat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
  }

  void CreateMainWindow(const TMainWindowParams& params) override {
    // Without a display (a service, a test) the program runs all the same;
    // signals are then the only close requests. Connecting waits for the X
    // server, which may never answer: a close request must still end us.
    ExitOnCloseRequestWhileBlocked close_requests_end_process;
    window_ = X11Window::Create(
        {params.ClassName, params.Caption, params.Left, params.Top, params.ClientWidth,
         params.ClientHeight},
        loop_, [this] { TakeCloseRequest(); });
  }

  void DestroyMainWindow() override { window_.reset(); }

  void RunEventLoop() override { loop_.Run(); }

  void PostQuit() override { loop_.Quit(); }

  void ShowErrorBox(const String& caption, const String& text) override {
    // While the box waits for the user, the hidden window must still take a
    // close request, as the signals do.
    const int window_fd = window_ ? window_->Fd() : -1;
    const auto window_close_requested = [this] {
      if (window_) window_->OnReadable();
      return loop_.QuitRequested();
    };
    if (!ShowX11ErrorBox(caption, text, close_requests_, window_fd, window_close_requested))
      WriteStderrReport(caption, text);
  }

  std::unique_ptr<TMediaDevice> CreateMediaDevice(TMediaDeviceEvents& events) override {
    return std::make_unique<LinuxMediaDevice>(loop_, events);
  }

 private:
  // Normally the teardown after a close request takes a few milliseconds;
  // this is only for one that hangs (measured: a stopped sound server).
  static constexpr int kCloseDeadlineMs = 1000;

  void TakeCloseRequest() {
    EndProcessIfStillRunningAfter(kCloseDeadlineMs);
    loop_.Quit();
  }

  std::vector<String> arguments_;
  EventLoop loop_;
  int close_requests_ = -1;
  std::unique_ptr<X11Window> window_;
};

}  // namespace

std::unique_ptr<TPlatformShell> CreatePlatformShell(int argc, char** argv) {
  return std::make_unique<LinuxShell>(argc, argv);
}
