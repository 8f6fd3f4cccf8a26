// Arbitrary bytes as what the player's decoder process says back: a child
// taken over by its file speaks the protocol too. The bytes go into the
// channel, its far end is closed, and the player's reader takes reply after
// reply, each awaited as one of the player's requests would await it (the
// first byte picks the requests and the channel count), until it finds the
// channel broken. Whatever the bytes, every reply it accepts is one a
// decoder could give, and no frame lands outside the buffer asked for (the
// address sanitizer watches it, with no slack around it).
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/linux/sandbox/ChannelIo.h"
#include "platform/linux/sandbox/ReplyReader.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

constexpr RequestKind kRequests[] = {RequestKind::kOpen, RequestKind::kSeek, RequestKind::kRead};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 200000) return 0;
  const std::uint8_t plan = data[0];
  int pair[2];
  Require(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0);
  const int room = 1 << 20;
  setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  setsockopt(pair[0], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  Require(WriteAll(pair[1], data + 1, size - 1));
  close(pair[1]);

  const int channels = 1 + (plan >> 4);      // 1..16
  const std::int64_t max_frames = 1 + (plan & 7) * 37;
  for (int turn = 0;; ++turn) {
    const RequestKind request = kRequests[(plan + turn) % 3];
    // Exactly the room asked for: one float more would be an over-read
    // the sanitizer sees.
    const std::size_t floats = static_cast<std::size_t>(max_frames) * channels;
    auto frames = std::make_unique<float[]>(floats);
    try {
      const Reply reply = ReadReply(pair[0], {request, channels, max_frames, frames.get()},
                                    MonotonicNs() + 1000000000);
      switch (reply.kind) {
        case ReplyKind::kFormat:
          Require(request == RequestKind::kOpen);
          Require(reply.format.rate >= 1 && reply.format.frames >= -1);
          Require(reply.format.channels >= 1 && reply.format.channels <= kMaxChannels);
          Require(reply.format.layout.channels == reply.format.channels);
          for (const ChannelPosition position : reply.format.layout.positions) {
            Require(position <= kLastChannelPosition);
          }
          break;
        case ReplyKind::kFrames:
          Require(request == RequestKind::kRead);
          Require(reply.frames >= 1 && reply.frames <= max_frames);
          break;
        case ReplyKind::kSought: Require(request == RequestKind::kSeek); break;
        case ReplyKind::kEnd: Require(request == RequestKind::kRead); break;
        case ReplyKind::kFailure: Require(reply.text.size() < kMaxFailureText); break;
      }
    } catch (const ChannelBroken&) {
      break;
    }
  }
  close(pair[0]);
  return 0;
}
