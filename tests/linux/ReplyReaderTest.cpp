// The player's reader of its decoder process's replies, on the replies a
// taken-over child could send: each row's bytes go into a channel whose far
// end is then closed (or, for silence, left open), and the reader either
// takes the reply as the row says or finds the channel broken.
#include "platform/linux/sandbox/ReplyReader.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/sandbox/ChannelIo.h"
#include "../support/TableCase.h"

namespace {

// Builds replies as raw bytes, sends them through a socket pair and checks what ReadReply makes of
// them. The helpers put a ReplyHeader before structs or floats copied straight from memory, and
// the table's rows are made of these strings, some cut short or with a header that claims more
// than follows. The row test writes one string, closes the far end and reads; two more tests cover
// a format's layout and a sender that falls silent. Every read gets a deadline on the MonotonicNs
// clock.
std::string Bytes(const void* data, std::size_t size) {
  return std::string(static_cast<const char*>(data), size);
}

// The byte count is written as given and not compared with what follows, so a row can claim
// 0xfffffff8 bytes and send none of them.
std::string Header(ReplyKind kind, std::uint32_t bytes) {
  const ReplyHeader header{kind, bytes};
  return Bytes(&header, sizeof header);
}

// The values go out unchecked, so that a row can send bad ones: a frames of -1 is taken by the
// reader, -5 is refused.
std::string Format(int rate, int channels, std::int64_t frames,
                   const ChannelLayout& layout) {
  const SoundFormat format{rate, channels, frames, layout};
  return Header(ReplyKind::kFormat, sizeof format) + Bytes(&format, sizeof format);
}

// The table also calls this with 0 and 10000 channels, so DefaultChannelLayout has to return for
// such counts too.
std::string Format(int rate, int channels, std::int64_t frames) {
  return Format(rate, channels, frames, DefaultChannelLayout(channels));
}

// A 5.1 layout with one channel's position byte set to `position`.
ChannelLayout SurroundWith(std::uint8_t position) {
  // Index 3 is the fourth of the six channels, so the changed byte lies among those in use.
  ChannelLayout layout = DefaultChannelLayout(6);
  layout.positions[3] = static_cast<ChannelPosition>(position);
  return layout;
}

// Counts floats, not frames, so that a row can split a frame: with two channels, Frames(3) is 12
// bytes, a frame and a half.
std::string Frames(std::size_t floats) {
  const std::vector<float> values(floats, 0.5f);
  return Header(ReplyKind::kFrames, static_cast<std::uint32_t>(floats * sizeof(float))) +
         Bytes(values.data(), floats * sizeof(float));
}

// The text and its terminator must fit in failure.text; the copy does not check.
std::string Failure(FailureKind kind, const std::string& text, bool ended = true) {
  FailureReply failure{};
  failure.kind = kind;
  // Overwrites the zeros of the initialiser, so that with ended false no zero byte is left to end
  // the text by chance.
  std::memset(failure.text, 'x', sizeof failure.text);
  std::memcpy(failure.text, text.data(), text.size());
  if (ended) failure.text[text.size()] = '\0';
  return Header(ReplyKind::kFailure, sizeof failure) + Bytes(&failure, sizeof failure);
}

// An int rather than a bool, so that a row can send 2, which is neither outcome.
std::string Sought(int landed) {
  const SoughtReply sought{landed, 0};
  return Header(ReplyKind::kSought, sizeof sought) + Bytes(&sought, sizeof sought);
}

struct Row {
  const char* name;
  RequestKind request;
  std::string sent;
  bool accepted;
  // Of an accepted reply: its kind, and what it must carry.
  ReplyKind kind = ReplyKind::kEnd;
  std::int64_t frames = 0;
  std::string text;
};

// The kind, frames and text are placeholders here: they are compared only when ReadReply returns.
Row Refused(const char* name, RequestKind request, std::string sent) {
  return {name, request, std::move(sent), false, ReplyKind::kEnd, 0, {}};
}

// The defaults are checked as well: a reply without frames or text must come back with 0 and an
// empty string.
Row Taken(const char* name, RequestKind request, std::string sent, ReplyKind kind,
          std::int64_t frames = 0, std::string text = {}) {
  return {name, request, std::move(sent), true, kind, frames, std::move(text)};
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Row.
void PrintTo(const Row& row, std::ostream* out) { PrintRowName(row.name, *out); }

constexpr int kChannels = 2;
// In frames: at two channels the reader has room for 8 floats, 32 bytes.
constexpr std::int64_t kAsked = 4;

class ReplyReaderRow : public ::testing::TestWithParam<Row> {};

// Returning from ReadReply fails a refused row, and ChannelBroken fails an accepted one. Any other
// exception fails either kind, as nothing here catches it.
TEST_P(ReplyReaderRow, TakesOnlyWhatADecoderSends) {
  const Row& row = GetParam();
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  // Nobody reads yet, so a row's bytes must fit in the socket's buffer.
  ASSERT_TRUE(WriteAll(pair[1], row.sent.data(), row.sent.size()));
  // With the far end closed, a reader that wants more bytes meets the end of the stream at once
  // instead of waiting out its five seconds.
  close(pair[1]);
  // One float of guard on either side: nothing may land there.
  std::vector<float> buffer(kAsked * kChannels + 2, -7.0f);
  try {
    const Reply reply = ReadReply(pair[0], {row.request, kChannels, kAsked, buffer.data() + 1},
                                  MonotonicNs() + 5'000'000'000);
    EXPECT_TRUE(row.accepted) << "taken, though no decoder sends it";
    EXPECT_EQ(reply.kind, row.kind);
    EXPECT_EQ(reply.frames, row.frames);
    EXPECT_EQ(reply.text, row.text);
  } catch (const ChannelBroken& broken) {
    EXPECT_FALSE(row.accepted) << "refused: " << broken.what();
  }
  // Checked after a refusal too: a fifth frame would begin at the ninth float, which is the back
  // guard.
  EXPECT_EQ(buffer.front(), -7.0f);
  EXPECT_EQ(buffer.back(), -7.0f);
  close(pair[0]);
}

// A format's layout reaches the output as the decoder gave it.
TEST(ReplyReader, AFormatKeepsItsLayout) {
  const ChannelLayout layout = SurroundWith(static_cast<std::uint8_t>(ChannelPosition::kSideRight));
  const std::string sent = Format(48000, 6, 4800, layout);
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  ASSERT_TRUE(WriteAll(pair[1], sent.data(), sent.size()));
  close(pair[1]);
  // An open asks for no frames, so the request names no channels, count or buffer.
  const Reply reply = ReadReply(pair[0], {RequestKind::kOpen}, MonotonicNs() + 5'000'000'000);
  close(pair[0]);
  EXPECT_EQ(reply.format.rate, 48000);
  EXPECT_EQ(reply.format.frames, 4800);
  EXPECT_TRUE(reply.format.layout == layout);
}

// For reads a frame is 8 bytes. 0xfffffff8 is a multiple of 8, so that claim is made of whole
// frames and must be refused for its size, not for a remainder as Frames(3) is.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyReaderRow,
    ::testing::Values(
        Taken("a format", RequestKind::kOpen, Format(44100, 2, -1), ReplyKind::kFormat),
        Refused("no channels", RequestKind::kOpen, Format(44100, 0, -1)),
        Refused("ten thousand channels", RequestKind::kOpen, Format(44100, 10000, -1)),
        Refused("a rate of 0", RequestKind::kOpen, Format(0, 2, -1)),
        Refused("a negative length", RequestKind::kOpen, Format(44100, 2, -5)),
        Taken("a 5.1 layout", RequestKind::kOpen, Format(48000, 6, -1), ReplyKind::kFormat),
        Taken("a channel on the last position", RequestKind::kOpen,
              Format(48000, 6, -1, SurroundWith(static_cast<std::uint8_t>(kLastChannelPosition))),
              ReplyKind::kFormat),
        Refused("a layout of other channels", RequestKind::kOpen,
                Format(48000, 6, -1, DefaultChannelLayout(2))),
        Refused("a channel past the last position", RequestKind::kOpen,
                Format(48000, 6, -1, SurroundWith(static_cast<std::uint8_t>(kLastChannelPosition) + 1))),
        Refused("a channel on position 255", RequestKind::kOpen, Format(48000, 6, -1, SurroundWith(255))),
        Refused("a format cut in half", RequestKind::kOpen, Format(44100, 2, -1).substr(0, 14)),
        Refused("a header cut in half", RequestKind::kOpen, Format(44100, 2, -1).substr(0, 5)),
        Refused("nothing, then the end", RequestKind::kRead, ""),
        Refused("a format of the wrong size", RequestKind::kOpen, Header(ReplyKind::kFormat, 8) + std::string(8, '\1')),
        Refused("frames to an open", RequestKind::kOpen, Frames(2)),
        Refused("a kind nobody sends", RequestKind::kOpen, Header(ReplyKind(99), 0)),
        Taken("the frames asked for", RequestKind::kRead, Frames(kAsked * kChannels), ReplyKind::kFrames, kAsked),
        Taken("fewer frames", RequestKind::kRead, Frames(kChannels), ReplyKind::kFrames, 1),
        Refused("more frames than asked", RequestKind::kRead, Frames((kAsked + 1) * kChannels)),
        Refused("half a frame", RequestKind::kRead, Frames(3)),
        Refused("no frames at all", RequestKind::kRead, Frames(0)),
        Refused("frames cut off", RequestKind::kRead, Frames(kAsked * kChannels).substr(0, 20)),
        Refused("frames claiming 4 GiB", RequestKind::kRead, Header(ReplyKind::kFrames, 0xfffffff8u)),
        Taken("the end", RequestKind::kRead, Header(ReplyKind::kEnd, 0), ReplyKind::kEnd),
        Refused("an end with bytes", RequestKind::kRead, Header(ReplyKind::kEnd, 4) + "abcd"),
        Taken("a seek done", RequestKind::kSeek, Sought(1), ReplyKind::kSought),
        Refused("a seek neither done nor not", RequestKind::kSeek, Sought(2)),
        Taken("a reason", RequestKind::kRead, Failure(FailureKind::kFileError, "It broke."), ReplyKind::kFailure, 0, "It broke."),
        Taken("no memory", RequestKind::kOpen, Failure(FailureKind::kNoMemory, ""), ReplyKind::kFailure),
        Refused("a text with no end", RequestKind::kOpen, Failure(FailureKind::kFileError, "It broke", false)),
        Refused("a failure of no kind", RequestKind::kOpen, Failure(FailureKind(7), "?")),
        Refused("a failure claiming 4 GiB", RequestKind::kOpen, Header(ReplyKind::kFailure, ~0u))),
    RowName());

TEST(ReplyReader, SilencePastTheDeadlineIsABrokenChannel) {
  // The far end stays open and says nothing: only the deadline ends the wait.
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  // Part of a reply rather than nothing, so the deadline must also hold once a reply has begun.
  const std::string half = Format(44100, 2, -1).substr(0, 10);
  ASSERT_TRUE(WriteAll(pair[1], half.data(), half.size()));
  // The deadline is 50 ms away, in nanoseconds.
  EXPECT_THROW(ReadReply(pair[0], {RequestKind::kOpen}, MonotonicNs() + 50'000'000), ChannelBroken);
  close(pair[0]);
  // Closed only after the read: an earlier close would break the channel by itself and leave the
  // deadline untested.
  close(pair[1]);
}

}  // namespace
