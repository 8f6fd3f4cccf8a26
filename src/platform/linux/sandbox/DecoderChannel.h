// What the player and its decoder process say to each other over their
// channel (a Unix stream socket pair): requests one way, one reply to each
// the other way. Every message is a fixed-layout struct (and, for frames and
// the file's name, the bytes its header counts), the same on both sides of
// one build, so a field added to a struct is all a change of the protocol
// takes. The player trusts no reply (ReplyReader.h checks each one); the
// child trusts its requests, which come from the process that made it.
#pragma once

#include <cstdint>

#include "platform/linux/sound/ChannelLayout.h"

// The player's text when its decoder process broke off (a crash, an abort,
// a kill by the sandbox, an exit without the end) or said something no
// decoder says.
inline constexpr const char* kDecoderFailedText = "The decoder failed on this file.";

// What a reply may hold at most: more channels than any decoder gives
// (libsndfile's limit), a rate of 0 or below, or a read of more frames than
// the player asks at once (a twentieth of a second at any rate an output
// takes) is the sign of a child that no longer decodes. A format no output
// takes is refused by the output, with its words, as any file's is.
inline constexpr int kMaxChannels = 1024;
inline constexpr std::int64_t kMaxReadFrames = 1 << 16;
inline constexpr std::uint32_t kMaxNameBytes = 4096;
inline constexpr std::uint32_t kMaxFailureText = 1024;

// The exit code of a child whose last words were that its address space
// had no room left (confirmed as MemoryRanOut confirms it), when it died of
// a fault or an abort there.
inline constexpr int kChildExitNoMemory = 3;

enum class RequestKind : std::uint32_t {
  // The file (its descriptor rides along as SCM_RIGHTS) and the user's name
  // for it, `name_bytes` of it after the request: a Format or a Failure.
  kOpen = 1,
  // To frame `value`: Sought or Failure.
  kSeek = 2,
  // `reads` reads of up to `value` frames each, one after the other as the
  // player would make them (a decoder's output may depend on how it is
  // read), until one gives less: Frames (all of them), End or Failure.
  kRead = 3,
};

struct Request {
  RequestKind kind;
  std::uint32_t name_bytes;
  std::int64_t value;
  std::int64_t reads;  // kRead: 1 or more; value * reads <= kMaxReadFrames
};

enum class ReplyKind : std::uint32_t {
  kFormat = 1,
  kSought = 2,
  kFrames = 3,  // `bytes` of interleaved float frames follow
  kEnd = 4,
  kFailure = 5,
};

struct ReplyHeader {
  ReplyKind kind;
  std::uint32_t bytes;  // of the payload that follows
};

// The sound a file holds, as its decoder opened it.
struct SoundFormat {
  std::int32_t rate;
  std::int32_t channels;
  std::int64_t frames;  // SoundSource::kUnknownLength or the exact count
  ChannelLayout layout;  // of `channels` channels, each on a known position or none
};

struct SoughtReply {
  std::int32_t landed;  // 1: the next read starts at the frame asked for
  std::int32_t unused;
};

enum class FailureKind : std::int32_t {
  kFileError = 1,  // the decoder's own reason, for the user
  kNoMemory = 2,
};

struct FailureReply {
  FailureKind kind;
  char text[kMaxFailureText];  // ends with a NUL
};
