// The player's reading of its decoder process's replies, which it trusts in
// nothing: a reply of another kind than the request allows, a payload of
// another size than its kind has, a format no decoder gives, more frames than
// were asked for, a text without its end, a message cut off, or no whole
// reply before the deadline is a broken channel. Nothing is read beyond the
// reply's own bytes, and a frames payload goes straight into the caller's
// buffer, which the request sized.
//
// Threads: one thread at a time.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/linux/sandbox/DecoderChannel.h"

// The channel cannot be read on: what() says why, for diagnostics only (the
// user is told kDecoderFailedText, or how the child ended).
class ChannelBroken : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the reply must answer.
struct AwaitedReply {
  RequestKind request;
  // For kRead: the frames' layout and where they go (room for
  // max_frames * channels floats).
  int channels = 0;
  std::int64_t max_frames = 0;
  float* frames_out = nullptr;
};

struct Reply {
  ReplyKind kind = ReplyKind::kEnd;
  SoundFormat format{};      // kFormat
  bool landed = false;       // kSought
  std::int64_t frames = 0;   // kFrames: how many went to frames_out (> 0)
  FailureKind failure = FailureKind::kFileError;  // kFailure
  std::string text;          // kFailure
};

// Reads one reply from `fd`, whole by `deadline_ns` (CLOCK_MONOTONIC);
// throws ChannelBroken.
Reply ReadReply(int fd, const AwaitedReply& awaited, std::int64_t deadline_ns);
