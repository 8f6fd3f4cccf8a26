// Gives out a decoder's frames only once a set number of frames have
// followed them, so that the stream's last frames are never given out: the
// encoder's padding at the end of an MP3 is cut against the real end of the
// stream, wherever that is, without knowing the length beforehand.
//
// Threads: belongs to one source and is used like it.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

class HeldBackTail {
 public:
  // Decodes up to `frames` frames into the buffer; returns how many, 0 at
  // the end of the stream.
  using Decode = std::function<std::int64_t(float* interleaved, std::int64_t frames)>;

  HeldBackTail(int channels, std::int64_t tailFrames);

  // Up to `frames` frames into `interleaved`, each one given out only once
  // tailFrames more have been decoded after it; 0 at the end.
  std::int64_t Read(float* interleaved, std::int64_t frames, const Decode& decode);
  // The stream turned out to end short of the end its tail belongs to:
  // once it has ended, the held frames are given out after all.
  void GiveOutTail() { give_out_tail_ = true; }
  // Forgets what was held, for a read from another position.
  void Reset();

 private:
  int channels_;
  std::int64_t tail_frames_;
  std::vector<float> held_;
  std::int64_t held_frames_ = 0;
  bool ended_ = false;
  bool give_out_tail_ = false;
};
