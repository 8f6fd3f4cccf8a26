// The small set of services a platform layer provides to our application
// layer. Each platform folder (src/platform/linux, src/platform/windows)
// implements these two interfaces and the factory at the bottom; nothing
// above this file knows which one it runs on.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/Text.h"

// How a play ended, as the media player reports it.
enum TMPNotifyValues { nvSuccessful, nvSuperseded, nvAborted, nvFailure };

// The hidden main window as the form definition describes it.
struct TMainWindowParams {
  String ClassName;  // window class, e.g. "TPalveroMP3Player"
  String Caption;
  int Left = 0, Top = 0, ClientWidth = 0, ClientHeight = 0;
};

// What a media device tells its owner. Called on the main thread, from the
// event loop, as the very last thing the device does for that play: the
// receiver may destroy the device inside the call.
class TMediaDeviceEvents {
 public:
  virtual void PlayFinished(TMPNotifyValues value) = 0;

 protected:
  ~TMediaDeviceEvents() = default;
};

// One opened media file on an output device. Positions are milliseconds.
// Destroying the device stops any sound at once and closes it; it delivers
// no notification then.
class TMediaDevice {
 public:
  virtual ~TMediaDevice() = default;

  // Opens FileName on a device chosen from the file's type and returns when
  // it is open. Throws EMCIDeviceError with the platform's text on failure.
  // `firstPlayFrom`: where the first Play will start, when the owner knows
  // it already. A device may go there while it opens, so that the play
  // starts without a seek; nothing else changes (the current position is
  // still the start, and Play's own `from` decides).
  virtual void Open(const String& fileName, std::optional<std::int32_t> firstPlayFrom) = 0;

  // Starts playing from `from` (or the current position) to `to` (or the end
  // of the file) and returns at once. With `notify`, exactly one
  // PlayFinished follows, whatever happens to the play (empty or reversed
  // range, refused play, output lost on the way). Never throws.
  virtual void Play(std::optional<std::int32_t> from,
                    std::optional<std::int32_t> to, bool notify) = 0;

  // After a play that finished with nvFailure: why it failed on the way, in
  // the platform's words (a device with no words of its own gives
  // UnknownMediaErrorText). Empty when the device refused the play at once
  // (a range it cannot play, nothing open): such a play has nothing to be
  // heard and lost, and the program ends quietly after it.
  virtual String FailureText() const { return String(); }
};

// Process-wide services: arguments, files, the hidden main window, the event
// loop and the error box.
class TPlatformShell {
 public:
  virtual ~TPlatformShell() = default;

  // The program's arguments, argument 1 first (the program's own name is
  // not among them).
  virtual std::vector<String> Arguments() = 0;

  // True for an existing entry that is not a directory, symbolic links
  // judged by their target; relative paths are taken from the current
  // directory.
  virtual bool FileExists(const String& path) = 0;

  // Creates the main window; it is never shown.
  virtual void CreateMainWindow(const TMainWindowParams& params) = 0;
  virtual void DestroyMainWindow() = 0;

  // Takes events until a quit request or a close request (a close of the
  // main window, or a termination signal) has been taken.
  virtual void RunEventLoop() = 0;

  // Asks the loop to end; may come before the loop runs.
  virtual void PostQuit() = 0;

  // A modal error report; returns when the user has dismissed it (or at
  // once where nobody can see it).
  virtual void ShowErrorBox(const String& caption, const String& text) = 0;

  // An error report that waits for nobody, for an error that comes once a
  // play has started: the host only waits for the process to end, and
  // nobody need be there to dismiss a box. Goes where a host can read it
  // (standard error; the platform says what else) and returns within about
  // a second whatever the reader does.
  virtual void WriteErrorReport(const String& caption, const String& text) = 0;

  // A new, closed media device that reports to `events`.
  virtual std::unique_ptr<TMediaDevice> CreateMediaDevice(
      TMediaDeviceEvents& events) = 0;
};

// The first call of main(), before anything else runs: a close request that
// comes from here on is kept until the program can take it (and then ends
// the process with exit code 0) instead of ending it the platform's default
// way. Implemented once by each platform layer.
void HoldCloseRequests();

// The last call of main(), once the program has torn itself down: ends the
// process with `exitCode`. Implemented once by each platform layer.
[[noreturn]] void EndProcess(int exitCode);

// Implemented once by each platform layer. `argc`/`argv` are main()'s; the
// Windows layer ignores them and reads the raw command line instead.
std::unique_ptr<TPlatformShell> CreatePlatformShell(int argc, char** argv);
