// Cutting a stream's last frames without knowing its length: whatever the
// sizes the decoder delivers and the reader asks for, exactly the frames
// before the tail come out, in order.
#include "platform/linux/decode/HeldBackTail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

constexpr int kChannels = 2;

// A decoder of `total` frames whose samples count up, delivering at most
// `burst` frames per call.
struct CountingDecoder {
  std::int64_t total, burst, next = 0;
  std::int64_t operator()(float* out, std::int64_t frames) {
    const std::int64_t n = std::min({frames, burst, total - next});
    for (std::int64_t i = 0; i < n * kChannels; ++i) out[i] = static_cast<float>(next * kChannels + i);
    next += n;
    return n;
  }
};

std::vector<float> ReadAll(HeldBackTail& tail, CountingDecoder& decoder, std::int64_t chunk) {
  std::vector<float> all, buffer(static_cast<std::size_t>(chunk * kChannels));
  HeldBackTail::Decode decode = [&](float* out, std::int64_t frames) { return decoder(out, frames); };
  for (std::int64_t got; (got = tail.Read(buffer.data(), chunk, decode)) > 0;)
    all.insert(all.end(), buffer.begin(), buffer.begin() + got * kChannels);
  return all;
}

std::vector<float> CountingUpTo(std::int64_t frames) {
  std::vector<float> samples(static_cast<std::size_t>(frames * kChannels));
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i);
  return samples;
}

struct TailCase {
  const char* name;
  std::int64_t total, tail, burst, chunk;
};

TEST(HeldBackTail, GivesAllButTheTail) {
  const TailCase cases[] = {
      {"no tail", 5000, 0, 1152, 441},
      {"tail shorter than a read", 5000, 227, 1152, 441},
      {"tail longer than a read", 5000, 3000, 1152, 441},
      {"decoder gives one frame at a time", 700, 227, 1, 100},
      {"read of a single frame", 700, 227, 1152, 1},
      {"stream shorter than the tail", 100, 227, 1152, 441},
      {"stream exactly the tail", 227, 227, 1152, 441},
      {"empty stream", 0, 227, 1152, 441},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeldBackTail tail(kChannels, c.tail);
    CountingDecoder decoder{c.total, c.burst};
    EXPECT_EQ(ReadAll(tail, decoder, c.chunk), CountingUpTo(std::max<std::int64_t>(0, c.total - c.tail)));
  }
}

TEST(HeldBackTail, GivesOutTheTailOfAStreamThatEndedShort) {
  HeldBackTail tail(kChannels, 227);
  CountingDecoder decoder{5000, 1152};
  std::vector<float> all, buffer(441 * kChannels);
  HeldBackTail::Decode decode = [&](float* out, std::int64_t frames) {
    const std::int64_t n = decoder(out, frames);
    if (n == 0) tail.GiveOutTail();  // as a decoder that ran into a cut does
    return n;
  };
  for (std::int64_t got; (got = tail.Read(buffer.data(), 441, decode)) > 0;)
    all.insert(all.end(), buffer.begin(), buffer.begin() + got * kChannels);
  EXPECT_EQ(all, CountingUpTo(5000));
}

TEST(HeldBackTail, ResetForgetsWhatWasHeldAndTheEnd) {
  HeldBackTail tail(kChannels, 100);
  CountingDecoder decoder{1000, 1152};
  ReadAll(tail, decoder, 441);  // to the end
  tail.GiveOutTail();
  tail.Reset();
  decoder.next = 0;  // as a seek back to the start would
  EXPECT_EQ(ReadAll(tail, decoder, 300), CountingUpTo(900));
}

}  // namespace
