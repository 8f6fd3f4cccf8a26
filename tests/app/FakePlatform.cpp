/*
 * Stands in for the platform in tests: shell and device calls append lines to the world's log, and
 * a notified play queues its end as an event instead of calling back from inside Play. The event
 * loop runs that queue on the caller's thread, so a run is repeatable and its log can be compared
 * line by line.
 */
#include "FakePlatform.h"

#include "core/Exceptions.h"

namespace {

// An absent position shows as "-", which keeps it apart from 0: "Play - -" has no range, "Play 0
// 0" an empty one.
std::string Position(const std::optional<std::int32_t>& p) {
  return p ? std::to_string(*p) : "-";
}

class FakeDevice : public TMediaDevice {
 public:
  FakeDevice(FakeWorld& world, TMediaDeviceEvents& events)
      : w_(world), events_(events), alive_(std::make_shared<bool>(true)) {
    ++w_.live_devices;
  }
  ~FakeDevice() override {
    *alive_ = false;
    --w_.live_devices;
    w_.log.push_back("CloseDevice");
  }
  void Open(const String& fileName, std::optional<std::int32_t> firstPlayFrom) override {
    w_.log.push_back("Open " + fileName + " " + Position(firstPlayFrom));
    if (!w_.open_error.empty()) throw EMCIDeviceError(w_.open_error);
  }
  void Play(std::optional<std::int32_t> from, std::optional<std::int32_t> to,
            bool notify) override {
    w_.log.push_back("Play " + Position(from) + " " + Position(to) +
                     (notify ? " notify" : ""));
    if (!notify || !w_.finish_plays) return;
    // The end may still be queued when the device is gone. The pointer expires with the device, so
    // the event then returns before it touches `this`.
    std::weak_ptr<bool> alive = alive_;
    w_.events.push_back([this, alive] {
      if (alive.expired()) return;
      w_.log.push_back("PlayFinished");
      events_.PlayFinished(w_.finish_value);
    });
  }
  String FailureText() const override { return w_.failure_text; }

 private:
  FakeWorld& w_;
  TMediaDeviceEvents& events_;
  std::shared_ptr<bool> alive_;
};

}  // namespace

bool FakeShell::FileExists(const String& path) {
  w_.log.push_back("FileExists " + path);
  return w_.existing_files.count(path) > 0;
}

void FakeShell::CreateMainWindow(const TMainWindowParams& p) {
  w_.log.push_back("CreateMainWindow " + p.ClassName + " " + p.Caption);
}

void FakeShell::RunEventLoop() {
  w_.log.push_back("RunEventLoop");
  // A quit counts before the next event: whatever is still queued is dropped, and a quit made
  // before the loop runs nothing.
  while (!w_.quit_requested) {
    if (w_.events.empty()) {
      w_.loop_ended_idle = true;
      return;
    }
    auto event = std::move(w_.events.front());
    w_.events.pop_front();
    event();
  }
}

void FakeShell::PostQuit() {
  w_.log.push_back("PostQuit");
  w_.quit_requested = true;
}

void FakeShell::ShowErrorBox(const String& caption, const String& text) {
  w_.log.push_back("ErrorBox " + caption + ": " + text);
}

void FakeShell::WriteErrorReport(const String& caption, const String& text) {
  w_.log.push_back("ErrorLine " + caption + ": " + text);
}

std::unique_ptr<TMediaDevice> FakeShell::CreateMediaDevice(TMediaDeviceEvents& events) {
  return std::make_unique<FakeDevice>(w_, events);
}
