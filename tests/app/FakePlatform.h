// A platform that plays nothing: it records what the program asks of it in
// one log, and its event loop runs the events a test or the fake device
// queued, until a quit request or until nothing is left (a real process
// would then wait forever: tests check that this never happens).
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/Platform.h"

struct FakeWorld {
  std::vector<std::string> arguments;
  std::set<std::string> existing_files;
  std::string open_error;  // when set, Open fails with this text
  bool finish_plays = true;  // a notified play finishes on the next loop turn
  TMPNotifyValues finish_value = nvSuccessful;
  std::string failure_text;  // what the device says after a failed play

  std::vector<std::string> log;
  std::deque<std::function<void()>> events;
  bool quit_requested = false;
  bool loop_ended_idle = false;
  int live_devices = 0;
};

class FakeShell : public TPlatformShell {
 public:
  explicit FakeShell(FakeWorld& world) : w_(world) {}
  std::vector<String> Arguments() override { return w_.arguments; }
  bool FileExists(const String& path) override;
  void CreateMainWindow(const TMainWindowParams& params) override;
  void DestroyMainWindow() override { w_.log.push_back("DestroyMainWindow"); }
  void RunEventLoop() override;
  void PostQuit() override;
  void ShowErrorBox(const String& caption, const String& text) override;
  void WriteErrorReport(const String& caption, const String& text) override;
  std::unique_ptr<TMediaDevice> CreateMediaDevice(TMediaDeviceEvents& events) override;

 private:
  FakeWorld& w_;
};
