// The Win32 shell: arguments from the raw command line, the hidden main
// window, the message loop and the error box.
#include <windows.h>

#include <objbase.h>

#include <cstdlib>
#include <memory>

#include "app/Platform.h"
#include "core/CommandLineSplitter.h"
#include "platform/windows/HiddenMainWindow.h"
#include "platform/windows/MciMediaDevice.h"
#include "platform/windows/ProcessEndDeadline.h"
#include "platform/windows/StandardErrorLine.h"
#include "platform/windows/WindowsFileExists.h"

namespace {

class WindowsShell final : public TPlatformShell {
 public:
  // Media devices may use COM on this thread (MCI's DirectShow device does).
  WindowsShell() : com_initialized_(SUCCEEDED(CoInitialize(nullptr))) {}

  ~WindowsShell() override {
    main_window_.reset();
    if (com_initialized_) CoUninitialize();
  }

  // Our own splitter, not CommandLineToArgvW: its quote and backslash rules
  // differ from the ones hosts rely on.
  std::vector<String> Arguments() override {
    return SplitCommandLine(GetCommandLineW());
  }

  bool FileExists(const String& path) override {
    return WindowsFileExists(path);
  }

  void CreateMainWindow(const TMainWindowParams& params) override {
    main_window_ = std::make_unique<HiddenMainWindow>(params);
  }

  void DestroyMainWindow() override { main_window_.reset(); }

  void RunEventLoop() override {
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    // Whatever ended the loop, only the teardown is left: the device (when
    // a close request came mid-play), the windows, COM.
    EndProcessIfStillRunningAfter(kTeardownDeadlineMs);
  }

  // Only marks the queue: the loop takes WM_QUIT once the messages posted
  // before it are done, also when this comes before the loop runs.
  void PostQuit() override { PostQuitMessage(0); }

  // No owner: the main window is hidden, and an owned box would get no
  // taskbar button of its own.
  void ShowErrorBox(const String& caption, const String& text) override {
    SetForcedExitCode(1);
    MessageBoxW(nullptr, text.c_str(), caption.c_str(), MB_OK | MB_ICONERROR);
  }

  // Where a GUI program's host can read a report without answering it: the
  // standard error handle, when the host gave one, and the debugger's
  // output (DebugView, a debugger attached), which needs nobody.
  void WriteErrorReport(const String& caption, const String& text) override {
    SetForcedExitCode(1);
    const String line = caption + L": " + text;
    OutputDebugStringW((line + L"\n").c_str());
    WriteStandardErrorLine(line);
    // Only the teardown is left; it must not keep a reported error waiting.
    EndProcessIfStillRunningAfter(kTeardownDeadlineMs);
  }

  std::unique_ptr<TMediaDevice> CreateMediaDevice(
      TMediaDeviceEvents& events) override {
    return std::make_unique<MciMediaDevice>(events);
  }

 private:
  bool com_initialized_;
  std::unique_ptr<HiddenMainWindow> main_window_;
};

}  // namespace

// Close requests are window messages here: the queue keeps them until the
// loop runs.
void HoldCloseRequests() {}

void EndProcess(int exitCode) { std::exit(exitCode); }

std::unique_ptr<TPlatformShell> CreatePlatformShell(int /*argc*/,
                                                    char** /*argv*/) {
  return std::make_unique<WindowsShell>();
}
