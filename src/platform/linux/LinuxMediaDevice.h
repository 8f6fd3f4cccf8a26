// The media device: a sound file decoded by the first decoder that takes it
// (decode/SoundDecoderChain.h) and played through the sound server from a
// thread of its own, so that the main thread stays free for the event loop.
// The end of a play comes back to the main thread as one readable event (or,
// when no thread could be started, as a call on the loop's next turn), and
// only there is the owner told.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/Platform.h"
#include "platform/linux/decode/SoundSource.h"
#include "platform/linux/output/SoundOutput.h"
#include "platform/linux/process/EventLoop.h"

class LinuxMediaDevice final : public TMediaDevice {
 public:
  using OutputOpener = std::function<std::unique_ptr<SoundOutput>(int rate, const ChannelLayout& layout)>;
  // Opens the file for decoding; throws SoundFileError with the reason for
  // the user, std::bad_alloc for no memory. The player's decodes in its
  // decoder process (sandbox/DecoderProcess.h); a test may decode in its own.
  using SourceOpener = std::function<std::unique_ptr<SoundSource>(const std::string& path)>;

  // `openOutput` is where the sound goes: the output modules in their order
  // (output/SoundOutputModules.h) unless a test hands in its own.
  LinuxMediaDevice(EventLoop& loop, TMediaDeviceEvents& events, SourceOpener openSource,
                   OutputOpener openOutput = {});
  // Stops the sound at once and closes; no notification follows.
  ~LinuxMediaDevice() override;

  // Seeks to `firstPlayFrom` as it opens: a walk far into a long MP3 then
  // runs while the sound server's handshake is still going on in its own
  // thread, and the first play reads on from there.
  void Open(const String& fileName, std::optional<std::int32_t> firstPlayFrom) override;
  void Play(std::optional<std::int32_t> from, std::optional<std::int32_t> to,
            bool notify) override;
  String FailureText() const override { return failure_text_; }

 private:
  // Runs on the player thread; ends by waking the main thread. `began`:
  // Play has read the first chunk already (and handed the output what it
  // took at once); the source stands at `first`, and the play ends with a
  // drain even when nothing is left to read.
  void PlayFrames(std::int64_t first, std::int64_t end, bool began);
  TMPNotifyValues WriteFrames(std::int64_t first, std::int64_t end, bool began);
  bool StartPlayThread(std::int64_t first, std::int64_t end, bool began);
  // Runs on the main thread when the player thread has finished.
  void OnPlayThreadFinished();
  // A play that ends before any thread runs: reported from the loop, never
  // from inside Play.
  void FinishSoon(TMPNotifyValues value, String failureText);
  void Finish(TMPNotifyValues value);
  void StopPlay();

  EventLoop& loop_;
  TMediaDeviceEvents& events_;
  SourceOpener open_source_;
  OutputOpener open_output_;
  std::unique_ptr<SoundSource> source_;
  std::unique_ptr<SoundOutput> output_;
  // The frame the source reads next, or kNowhere after a failed seek (the
  // next play seeks again before it reads).
  static constexpr std::int64_t kNowhere = -1;
  std::int64_t position_ = 0;
  // Until the first play, a play without a start begins at the file's start
  // wherever Open left the source; from then on where the last one stopped.
  bool played_ = false;
  // Of the chunk Play read, what the output did not take at once: the
  // player thread writes it first. Set before that thread starts.
  std::vector<float> unwritten_;

  std::thread thread_;
  std::atomic<bool> stop_{false};
  // Written by the thread before it wakes us.
  TMPNotifyValues outcome_ = nvSuccessful;
  String failure_text_;
  bool notify_ = false;
  int finished_fd_ = -1;
  EventLoop::WatchId finished_watch_ = 0;
  EventLoop::WatchId finish_call_ = 0;
};
