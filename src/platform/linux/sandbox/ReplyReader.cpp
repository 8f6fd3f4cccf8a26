/*
 * Takes one reply off the channel in two steps, a fixed header and then the payload its kind calls
 * for. ReadReply leads: Answers first matches the kind to the request, ReadPayload fetches the
 * fixed-size structures, and Check turns a failed read into ChannelBroken. Header and payload
 * share one absolute deadline, so a slow header leaves less time for the rest. A throw can leave
 * bytes unread, and a further read would then not start at a header.
 */
#include "platform/linux/sandbox/ReplyReader.h"

#include <cstring>

#include "platform/linux/sandbox/ChannelIo.h"

namespace {

// kClosedBefore counts as cut off here, because ReadReply handles a close ahead of the header
// itself; what remains is a close between header and payload.
void Check(ReadOutcome outcome) {
  switch (outcome) {
    case ReadOutcome::kWhole: return;
    case ReadOutcome::kClosedBefore:
    case ReadOutcome::kCutOff: throw ChannelBroken("the channel ended inside a reply");
    case ReadOutcome::kTimedOut: throw ChannelBroken("no whole reply in time");
    case ReadOutcome::kError: throw ChannelBroken("the channel cannot be read");
  }
}

void Read(int fd, void* destination, std::size_t count, std::int64_t deadline_ns) {
  Check(ReadExactly(fd, destination, count, deadline_ns));
}

// An unknown kind or request value falls through to false, so ReadReply's switch meets only the
// kinds named here.
bool Answers(ReplyKind kind, RequestKind request) {
  if (kind == ReplyKind::kFailure) return true;
  switch (request) {
    case RequestKind::kOpen: return kind == ReplyKind::kFormat;
    case RequestKind::kSeek: return kind == ReplyKind::kSought;
    case RequestKind::kRead: return kind == ReplyKind::kFrames || kind == ReplyKind::kEnd;
  }
  return false;
}

// The size must match exactly before anything is read: a shorter payload would leave the read
// waiting for bytes not announced, a longer one would leave bytes to be taken for the next header.
template <class Payload>
Payload ReadPayload(int fd, const ReplyHeader& header, std::int64_t deadline_ns) {
  if (header.bytes != sizeof(Payload)) throw ChannelBroken("a reply of the wrong size");
  Payload payload;
  Read(fd, &payload, sizeof payload, deadline_ns);
  return payload;
}

}  // namespace

Reply ReadReply(int fd, const AwaitedReply& awaited, std::int64_t deadline_ns) {
  ReplyHeader header;
  const ReadOutcome outcome = ReadExactly(fd, &header, sizeof header, deadline_ns);
  if (outcome == ReadOutcome::kClosedBefore) throw ChannelBroken("the decoder process has gone");
  Check(outcome);
  if (!Answers(header.kind, awaited.request)) throw ChannelBroken("a reply to another request");
  Reply reply;
  reply.kind = header.kind;
  switch (header.kind) {
    case ReplyKind::kFormat: {
      reply.format = ReadPayload<SoundFormat>(fd, header, deadline_ns);
      const SoundFormat& f = reply.format;
      // The layout carries its own channel count, which must agree with the format's, since
      // ChannelLayout::At goes by the layout's. A frame count of -1 is let through.
      if (f.rate < 1 || f.channels < 1 || f.channels > kMaxChannels ||
          f.frames < -1 || f.layout.channels != f.channels)
        throw ChannelBroken("a format no decoder gives");
      // Checks all the slots, also those past the sound's channels: a position is one raw byte
      // from the child and could hold any value up to 255.
      for (const ChannelPosition position : f.layout.positions) {
        if (position > kLastChannelPosition) throw ChannelBroken("a channel on no speaker there is");
      }
      break;
    }
    case ReplyKind::kSought: {
      const SoughtReply sought = ReadPayload<SoughtReply>(fd, header, deadline_ns);
      if (sought.landed != 0 && sought.landed != 1) throw ChannelBroken("a seek neither done nor not");
      reply.landed = sought.landed == 1;
      break;
    }
    case ReplyKind::kFrames: {
      const std::uint64_t frame_bytes = sizeof(float) * static_cast<std::uint64_t>(awaited.channels);
      // The channel count is tested first, as 0 would make frame_bytes 0 and the remainder a
      // division by zero. With 2 channels and max_frames 1024 a frame has 8 bytes: 8192 bytes pass
      // as 1024 frames, 8200 are one frame too many, and 8190 end inside a frame.
      if (awaited.channels < 1 || header.bytes == 0 || header.bytes % frame_bytes != 0 ||
          header.bytes / frame_bytes > static_cast<std::uint64_t>(awaited.max_frames))
        throw ChannelBroken("frames other than asked for");
      Read(fd, awaited.frames_out, header.bytes, deadline_ns);
      reply.frames = static_cast<std::int64_t>(header.bytes / frame_bytes);
      break;
    }
    case ReplyKind::kEnd:
      if (header.bytes != 0) throw ChannelBroken("an end with a payload");
      break;
    case ReplyKind::kFailure: {
      const FailureReply failure = ReadPayload<FailureReply>(fd, header, deadline_ns);
      if (failure.kind != FailureKind::kFileError && failure.kind != FailureKind::kNoMemory)
        throw ChannelBroken("a failure of no known kind");
      // The search stays within the array, and the text is copied only up to the terminator found,
      // so an empty text is accepted.
      const void* end = std::memchr(failure.text, '\0', sizeof failure.text);
      if (end == nullptr) throw ChannelBroken("a text without its end");
      reply.failure = failure.kind;
      reply.text.assign(failure.text, static_cast<const char*>(end));
      break;
    }
  }
  return reply;
}
