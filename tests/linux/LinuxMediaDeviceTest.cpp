// The media device's promise to its owner: with notify, every Play ends in
// exactly one notification, delivered from the event loop and never from
// inside Play, whatever fails on the way (nothing open, no descriptor left,
// the output failing or stalling); destroying the device or starting another
// play ends the running one without a word; and close requests stay with
// the main thread. The sound goes to a fake output; the file is a small WAV
// written here.
#include "platform/linux/LinuxMediaDevice.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/linux/decode/PlayerDecoders.h"
#include "platform/linux/decode/SoundDecoderChain.h"
#include "platform/linux/process/SanitizedBuild.h"

namespace {

constexpr int kRate = 8000;
constexpr int kFrames = 800;  // a tenth of a second, mono
// The device reads a twentieth of a second at a time; Play itself reads the
// first chunk of a play that needs no seek.
constexpr int kChunkFrames = kRate / 20;

// Frame i of the file: distinct for every frame, so that any frame lost,
// doubled or moved shows.
std::int16_t SampleValue(int i) { return static_cast<std::int16_t>(i * 37 - 12000); }

// What the output must get for frames [first, end) of the file, as float.
std::vector<float> FileSamples(int first, int end) {
  std::vector<float> samples;
  for (int i = first; i < end; ++i) samples.push_back(SampleValue(i) / 32768.0f);
  return samples;
}

// A 16-bit mono WAV of kFrames frames, removed with the object.
class WavFile {
 public:
  WavFile() {
    char pattern[] = "/tmp/palvero-device-test-XXXXXX.wav";
    const int fd = mkstemps(pattern, 4);
    if (fd < 0) throw std::runtime_error("mkstemps");
    path_ = pattern;
    std::vector<std::uint8_t> bytes;
    const auto put = [&](std::uint32_t value, int size) {
      for (int i = 0; i < size; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    const auto tag = [&](const char* text) { bytes.insert(bytes.end(), text, text + 4); };
    const std::uint32_t data_bytes = kFrames * 2;
    tag("RIFF"), put(36 + data_bytes, 4), tag("WAVE");
    tag("fmt "), put(16, 4), put(1, 2), put(1, 2), put(kRate, 4), put(kRate * 2, 4), put(2, 2),
        put(16, 2);
    tag("data"), put(data_bytes, 4);
    for (int i = 0; i < kFrames; ++i) put(static_cast<std::uint16_t>(SampleValue(i)), 2);
    const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(fd);
    if (!written) throw std::runtime_error("write");
  }
  ~WavFile() { unlink(path_.c_str()); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// What the fake output is told to do, and what it saw.
struct OutputScript {
  bool fail_writes = false;
  bool fail_drain = false;
  bool block_writes = false;  // until Abort
  // How many frames a write without waiting takes at most (when writes
  // neither fail nor block).
  std::size_t room_at_once = SIZE_MAX;
  std::string failure_text;

  std::mutex mutex;
  std::condition_variable changed;
  std::size_t frames_written = 0;
  std::vector<float> samples;  // everything taken, in order
  int writes_without_waiting = 0;
  bool writer_waiting = false;
  bool aborted = false;
  int aborts = 0, flushes = 0;
  bool writer_had_close_requests_blocked = false;
};

class FakeOutput final : public SoundOutput {
 public:
  explicit FakeOutput(OutputScript& script) : s_(script) {}

  bool Write(const float* frames, std::size_t frameCount) override {
    std::unique_lock<std::mutex> lock(s_.mutex);
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    s_.writer_had_close_requests_blocked =
        sigismember(&mask, SIGTERM) && sigismember(&mask, SIGINT) && sigismember(&mask, SIGHUP);
    if (s_.block_writes) {
      s_.writer_waiting = true;
      s_.changed.notify_all();
      s_.changed.wait(lock, [&] { return s_.aborted; });
      return true;
    }
    if (s_.fail_writes) return false;
    Take(frames, frameCount);
    return true;
  }
  std::size_t WriteWithoutWaiting(const float* frames, std::size_t frameCount) override {
    std::lock_guard<std::mutex> lock(s_.mutex);
    ++s_.writes_without_waiting;
    if (s_.fail_writes || s_.block_writes || s_.aborted) return 0;
    const std::size_t taken = std::min(frameCount, s_.room_at_once);
    Take(frames, taken);
    return taken;
  }
  bool Drain() override { return !s_.fail_drain; }
  void Abort() override {
    std::lock_guard<std::mutex> lock(s_.mutex);
    s_.aborted = true;
    ++s_.aborts;
    s_.changed.notify_all();
  }
  void Flush() override {
    std::lock_guard<std::mutex> lock(s_.mutex);
    s_.aborted = false;
    ++s_.flushes;
  }
  std::string FailureText() const override { return s_.failure_text; }

 private:
  void Take(const float* frames, std::size_t frameCount) {
    s_.frames_written += frameCount;
    s_.samples.insert(s_.samples.end(), frames, frames + frameCount);
  }

  OutputScript& s_;
};

// A loop with a safety net: it ends after `ms` whatever happens, so that a
// missing notification fails the test instead of hanging it.
class LoopWithTimeout {
 public:
  EventLoop loop;

  void RunFor(int ms) {
    const int timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    ASSERT_GE(timer, 0);
    itimerspec when = {};
    when.it_value.tv_sec = ms / 1000;
    when.it_value.tv_nsec = (ms % 1000) * 1000000L;
    timerfd_settime(timer, 0, &when, nullptr);
    bool expired = false;
    const auto watch = loop.Watch(timer, [&] { expired = true; });
    loop.RunUntil([&] { return expired || stop_when(); });
    loop.Unwatch(watch);
    close(timer);
  }
  std::function<bool()> stop_when = [] { return false; };
};

struct Recorder final : TMediaDeviceEvents {
  std::vector<TMPNotifyValues> values;
  void PlayFinished(TMPNotifyValues value) override { values.push_back(value); }
};

struct DeviceUnderTest {
  LoopWithTimeout run;
  Recorder events;
  OutputScript script;
  WavFile wav;
  // The device's own contract, decoded in this process (the decoder
  // process is the end-to-end tests').
  std::unique_ptr<LinuxMediaDevice> device = std::make_unique<LinuxMediaDevice>(
      run.loop, events, [](const std::string& path) { return OpenSoundSource(path, PlayerDecoders()); },
      [this](int, const ChannelLayout&) { return std::make_unique<FakeOutput>(script); });

  // Runs the loop until the first notification (or 10 s), then a little
  // longer, so that a second one would be seen too.
  void RunToTheEnd() {
    run.stop_when = [this] { return !events.values.empty(); };
    run.RunFor(10000);
    run.stop_when = [] { return false; };
    run.RunFor(100);
  }
};

struct OutcomeCase {
  const char* name;
  bool fail_writes, fail_drain;
  std::optional<std::int32_t> from, to;
  TMPNotifyValues expected;
  std::size_t frames;
  const char* failure_text;
};

const OutcomeCase kOutcomes[] = {
    {"whole file", false, false, {}, {}, nvSuccessful, kFrames, ""},
    {"segment", false, false, 25, 75, nvSuccessful, 400, ""},
    {"empty range", false, false, 50, 50, nvSuccessful, 0, ""},
    {"output lost while writing", true, false, {}, {}, nvFailure, 0, "Connection terminated"},
    {"output stalled while draining", false, true, {}, {}, nvFailure, kFrames,
     "The sound server stopped taking sound."},
};

TEST(LinuxMediaDevice, EveryPlayEndsInExactlyOneNotificationFromTheLoop) {
  for (const OutcomeCase& c : kOutcomes) {
    SCOPED_TRACE(c.name);
    DeviceUnderTest t;
    t.script.fail_writes = c.fail_writes;
    t.script.fail_drain = c.fail_drain;
    t.script.failure_text = c.failure_text;
    t.device->Open(t.wav.Path(), {});
    t.device->Play(c.from, c.to, true);
    EXPECT_TRUE(t.events.values.empty()) << "notified from inside Play";
    t.RunToTheEnd();
    EXPECT_EQ(t.events.values, std::vector<TMPNotifyValues>{c.expected});
    EXPECT_EQ(t.script.frames_written, c.frames);
    EXPECT_EQ(t.device->FailureText(), c.failure_text);
  }
}

// The output gets exactly the frames asked for, in order, wherever the play
// starts and ends against the first chunk (read and handed over by Play
// itself when no seek comes first), and however much of it the output takes
// at once.
struct FramesCase {
  const char* name;
  std::optional<std::int32_t> from, to;  // milliseconds
  std::size_t room_at_once;
  int first, end;  // frames expected
};

const FramesCase kFramesCases[] = {
    {"whole file", {}, {}, SIZE_MAX, 0, kFrames},
    {"ends where the first chunk ends", 0, 50, SIZE_MAX, 0, kChunkFrames},
    {"ends inside the first chunk", 0, 25, SIZE_MAX, 0, kChunkFrames / 2},
    {"starts where the first chunk ends", 50, 75, SIZE_MAX, kChunkFrames, 600},
    {"starts inside the first chunk", 25, 75, SIZE_MAX, kChunkFrames / 2, 600},
    {"output takes part of the first chunk at once", {}, {}, 123, 0, kFrames},
    {"output takes none of it at once", {}, {}, 0, 0, kFrames},
};

TEST(LinuxMediaDevice, OutputGetsExactlyTheRequestedFrames) {
  for (const FramesCase& c : kFramesCases) {
    SCOPED_TRACE(c.name);
    DeviceUnderTest t;
    t.script.room_at_once = c.room_at_once;
    t.device->Open(t.wav.Path(), {});
    t.device->Play(c.from, c.to, true);
    t.RunToTheEnd();
    EXPECT_EQ(t.events.values, std::vector<TMPNotifyValues>{nvSuccessful});
    EXPECT_EQ(t.script.samples, FileSamples(c.first, c.end));
  }
}

// Open goes to where it is told the first play will start, and a play from
// there then needs no seek: Play hands over its first chunk itself. Play's
// own start still decides, and until the first play the current position
// is the file's start.
struct OpenAtCase {
  const char* name;
  std::optional<std::int32_t> open_from, from, to;  // milliseconds
  int first, end;  // frames expected
  int writes_without_waiting;  // 1: Play itself handed over the first chunk
};

const OpenAtCase kOpenAtCases[] = {
    {"play starts where Open went", 25, 25, 75, 200, 600, 1},
    {"play starts elsewhere", 25, 50, 75, 400, 600, 0},
    {"play without a start begins at the file's start", 25, {}, 75, 0, 600, 0},
    {"a start before the file plays nothing", -5, -5, 50, 0, 0, 0},
    {"a start beyond the file plays nothing", 200, 200, {}, 0, 0, 0},
};

TEST(LinuxMediaDevice, OpenGoesWhereTheFirstPlayStarts) {
  for (const OpenAtCase& c : kOpenAtCases) {
    SCOPED_TRACE(c.name);
    DeviceUnderTest t;
    t.device->Open(t.wav.Path(), c.open_from);
    t.device->Play(c.from, c.to, true);
    EXPECT_EQ(t.script.writes_without_waiting, c.writes_without_waiting);
    t.RunToTheEnd();
    EXPECT_EQ(t.events.values, std::vector<TMPNotifyValues>{nvSuccessful});
    EXPECT_EQ(t.script.samples, FileSamples(c.first, c.end));
  }
}

// A second play without a start goes on where the first one ended, with no
// seek: Play reads on from there.
TEST(LinuxMediaDevice, NextPlayGoesOnWhereTheLastEnded) {
  DeviceUnderTest t;
  t.device->Open(t.wav.Path(), {});
  t.device->Play(0, 25, true);
  t.RunToTheEnd();
  t.device->Play({}, 75, true);
  t.run.stop_when = [&] { return t.events.values.size() == 2; };
  t.run.RunFor(10000);
  EXPECT_EQ(t.events.values, (std::vector<TMPNotifyValues>{nvSuccessful, nvSuccessful}));
  EXPECT_EQ(t.script.samples, FileSamples(0, 600));
}

TEST(LinuxMediaDevice, PlayWithoutNotifyEndsSilently) {
  DeviceUnderTest t;
  t.device->Open(t.wav.Path(), {});
  t.device->Play({}, {}, false);
  t.run.RunFor(500);
  EXPECT_TRUE(t.events.values.empty());
  EXPECT_EQ(t.script.frames_written, static_cast<std::size_t>(kFrames));
}

TEST(LinuxMediaDevice, PlayWithNothingOpenFailsOnceFromTheLoop) {
  DeviceUnderTest t;
  t.device->Play({}, {}, true);
  EXPECT_TRUE(t.events.values.empty()) << "notified from inside Play";
  t.RunToTheEnd();
  EXPECT_EQ(t.events.values, std::vector<TMPNotifyValues>{nvFailure});
  EXPECT_EQ(t.device->FailureText(), "") << "a refused play has nothing to report";
}

// An empty text would pass for a play refused at once and end quietly: a
// failure on the way always has one, if only the fallback.
TEST(LinuxMediaDevice, OutputFailureWithoutWordsGetsTheFallbackText) {
  DeviceUnderTest t;
  t.script.fail_writes = true;
  t.script.failure_text = "";
  t.device->Open(t.wav.Path(), {});
  t.device->Play({}, {}, true);
  t.RunToTheEnd();
  EXPECT_EQ(t.events.values, std::vector<TMPNotifyValues>{nvFailure});
  EXPECT_EQ(t.device->FailureText(), "Unbekannter Fehler-Code");
}

// Lowers the process's descriptor limit so that no new descriptor can be
// made while it lives.
class NoDescriptorsLeft {
 public:
  NoDescriptorsLeft() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    const int lowest_free = dup(0);
    close(lowest_free);
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(lowest_free);
    setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~NoDescriptorsLeft() { setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_;
};

TEST(LinuxMediaDevice, PlayWithoutADescriptorForItsEndStillNotifiesOnce) {
#ifdef PALVERO_SANITIZED_BUILD
  // The sanitized build checks every virtual call's object, and tests the
  // vtable's memory through a pipe of its own: with no descriptor left that
  // test fails and every object looks invalid. The plain build runs this.
  GTEST_SKIP() << "the sanitizers need descriptors of their own";
#endif
  DeviceUnderTest t;
  t.device->Open(t.wav.Path(), {});
  {
    NoDescriptorsLeft exhausted;
    t.device->Play({}, {}, true);
  }
  EXPECT_TRUE(t.events.values.empty()) << "notified from inside Play";
  t.RunToTheEnd();
  EXPECT_EQ(t.events.values, std::vector<TMPNotifyValues>{nvFailure});
  EXPECT_EQ(t.device->FailureText(), std::strerror(EMFILE));
  EXPECT_EQ(t.script.frames_written, 0u);
}

TEST(LinuxMediaDevice, CloseRequestsStayWithTheMainThread) {
  sigset_t before;
  pthread_sigmask(SIG_SETMASK, nullptr, &before);
  DeviceUnderTest t;
  t.device->Open(t.wav.Path(), {});
  t.device->Play({}, {}, true);
  sigset_t after;
  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  t.RunToTheEnd();
  EXPECT_TRUE(t.script.writer_had_close_requests_blocked);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number)
    EXPECT_EQ(sigismember(&before, signal_number), sigismember(&after, signal_number))
        << "signal " << signal_number;
}

// Waits until the player thread sits in a blocked Write.
void WaitForBlockedWriter(OutputScript& script) {
  std::unique_lock<std::mutex> lock(script.mutex);
  ASSERT_TRUE(script.changed.wait_for(lock, std::chrono::seconds(10),
                                      [&] { return script.writer_waiting; }));
  script.writer_waiting = false;
}

TEST(LinuxMediaDevice, DestroyingAPlayingDeviceStopsItWithoutANotification) {
  DeviceUnderTest t;
  t.script.block_writes = true;
  t.device->Open(t.wav.Path(), {});
  t.device->Play({}, {}, true);
  WaitForBlockedWriter(t.script);
  t.device.reset();
  t.run.RunFor(200);
  EXPECT_TRUE(t.events.values.empty());
  EXPECT_EQ(t.script.aborts, 1);
  EXPECT_GE(t.script.flushes, 1);  // what the output still held must not sound
}

TEST(LinuxMediaDevice, ANewPlayEndsTheRunningOneUnreported) {
  DeviceUnderTest t;
  t.script.block_writes = true;
  t.device->Open(t.wav.Path(), {});
  t.device->Play({}, {}, true);
  WaitForBlockedWriter(t.script);
  {
    // The second play runs through: the abort of the first must not stick.
    std::lock_guard<std::mutex> lock(t.script.mutex);
    t.script.block_writes = false;
  }
  t.device->Play(0, 50, true);
  t.RunToTheEnd();
  EXPECT_EQ(t.events.values, std::vector<TMPNotifyValues>{nvSuccessful});
  EXPECT_EQ(t.script.aborts, 1);
  EXPECT_EQ(t.script.frames_written, 400u);
}

}  // namespace
