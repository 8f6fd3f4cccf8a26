/*
 * Tops a buffer up to the request plus the tail, gives out its front and moves the rest down for
 * the next call.
 */
#include "platform/linux/decode/HeldBackTail.h"

#include <algorithm>

HeldBackTail::HeldBackTail(int channels, std::int64_t tailFrames)
    : channels_(channels), tail_frames_(tailFrames) {}

std::int64_t HeldBackTail::Read(float* interleaved, std::int64_t frames, const Decode& decode) {
  const std::int64_t wanted = frames + tail_frames_;
  while (!ended_ && held_frames_ < wanted) {
    // Shrinking for a smaller request loses nothing, as fewer than `wanted` frames are held here.
    held_.resize(static_cast<std::size_t>(wanted * channels_));
    const std::int64_t got = decode(held_.data() + held_frames_ * channels_, wanted - held_frames_);
    if (got <= 0)
      ended_ = true;
    else
      held_frames_ += got;
  }
  const std::int64_t kept = ended_ && give_out_tail_ ? 0 : tail_frames_;
  // With a tail of 1000 and 1500 frames held at the end, a request for 600 gives 500, the next 0.
  const std::int64_t given = std::clamp<std::int64_t>(held_frames_ - kept, 0, frames);
  const auto first_kept = held_.begin() + given * channels_;
  std::copy(held_.begin(), first_kept, interleaved);
  std::copy(first_kept, held_.begin() + held_frames_ * channels_, held_.begin());
  held_frames_ -= given;
  return given;
}

void HeldBackTail::Reset() {
  held_frames_ = 0;
  ended_ = false;
  give_out_tail_ = false;
}
