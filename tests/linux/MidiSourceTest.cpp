// The MIDI source's walk to a frame, on a stand-in for FluidSynth whose
// sound font can vanish between two seeks (deleted, or on a medium taken
// away): a restart that fails leaves a source that answers every later
// seek and read at once, and one that works again once the sound font is
// back. The stand-in renders silence and never reaches the last event, so
// every frame asked for exists.
#include "platform/linux/decode/midi/MidiSource.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

struct FakeFluidState {
  bool sound_font_gone = false;
  int synths_alive = 0;
};
FakeFluidState fake;

// Handles that stand for FluidSynth's objects; never looked into.
char settings_object, synth_object, player_object;

// Generic lambdas: each converts to the exact function pointer type of the
// table's entry, whatever FluidSynth's parameter types.
FluidSynthLibrary FakeFluidSynth() {
  FluidSynthLibrary fluid{};
  fluid.set_log_function = [](auto...) -> fluid_log_function_t { return nullptr; };
  fluid.new_settings = [](auto...) {
    return reinterpret_cast<fluid_settings_t*>(&settings_object);
  };
  fluid.delete_settings = [](auto...) {};
  fluid.settings_setint = [](auto...) { return FLUID_OK; };
  fluid.settings_setnum = [](auto...) { return FLUID_OK; };
  fluid.settings_setstr = [](auto...) { return FLUID_OK; };
  fluid.new_synth = [](auto...) {
    ++fake.synths_alive;
    return reinterpret_cast<fluid_synth_t*>(&synth_object);
  };
  fluid.delete_synth = [](auto...) { --fake.synths_alive; };
  fluid.synth_sfload = [](auto...) { return fake.sound_font_gone ? FLUID_FAILED : 1; };
  fluid.synth_write_float = [](fluid_synth_t*, int len, void* lout, int, int, void*, int,
                               int) {
    std::memset(lout, 0, sizeof(float) * static_cast<std::size_t>(len) * MidiSource::kChannels);
    return FLUID_OK;
  };
  fluid.new_player = [](auto...) { return reinterpret_cast<fluid_player_t*>(&player_object); };
  fluid.delete_player = [](auto...) {};
  fluid.player_add_mem = [](auto...) { return FLUID_OK; };
  fluid.player_play = [](auto...) { return FLUID_OK; };
  fluid.player_get_status = [](auto...) { return static_cast<int>(FLUID_PLAYER_PLAYING); };
  fluid.player_get_current_tick = [](auto...) { return 0; };
  fluid.player_get_total_ticks = [](auto...) { return 0; };
  return fluid;
}

const FluidSynthLibrary kFluid = FakeFluidSynth();

// Calls `call` on a thread of its own and gives its answer, or nothing when
// it has not returned within ten seconds: a walk that never ends then fails
// the test instead of hanging it (the thread is left behind, with the source
// it uses, which is why the source is never freed here).
template <class Call>
std::optional<decltype(std::declval<Call>()())> ReturnsAtAll(Call call) {
  std::packaged_task<decltype(call())()> task(call);
  auto answer = task.get_future();
  std::thread(std::move(task)).detach();
  if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

constexpr std::int64_t kTenth = MidiSource::kRate / 10;

struct VanishedFontCase {
  const char* name;
  bool font_back;           // the sound font is there again before the later seek
  bool later_seek_lands;
  std::int64_t frames_read;  // after it, of a tenth of a second asked for
};

const VanishedFontCase kVanishedFontCases[] = {
    {"the sound font stays away", false, false, 0},
    {"the sound font comes back", true, true, kTenth},
};

// A function of its own, so that a failed assertion ends only its case.
void SeekAfterTheFontVanished(const VanishedFontCase& c) {
  fake = {};
  auto* source = new MidiSource(kFluid, std::vector<char>(14), "/fake.sf2");
  std::vector<float> samples(static_cast<std::size_t>(kTenth * MidiSource::kChannels));
  ASSERT_EQ(source->Read(samples.data(), kTenth), kTenth);

  fake.sound_font_gone = true;
  EXPECT_FALSE(source->Seek(0)) << "the restart cannot load the sound font";
  fake.sound_font_gone = !c.font_back;
  // Beyond where the source stood before: a walk forward, not a restart.
  const auto landed = ReturnsAtAll([source] { return source->Seek(2 * kTenth); });
  ASSERT_TRUE(landed.has_value()) << "the seek did not return";
  EXPECT_EQ(*landed, c.later_seek_lands);
  const auto read = ReturnsAtAll([source] {
    std::vector<float> out(static_cast<std::size_t>(kTenth * MidiSource::kChannels));
    return source->Read(out.data(), kTenth);
  });
  ASSERT_TRUE(read.has_value()) << "the read did not return";
  EXPECT_EQ(*read, c.frames_read);
  delete source;
  EXPECT_EQ(fake.synths_alive, 0);
}

TEST(MidiSource, ASeekAfterAFailedRestartAnswersAtOnce) {
  for (const VanishedFontCase& c : kVanishedFontCases) {
    SCOPED_TRACE(c.name);
    SeekAfterTheFontVanished(c);
  }
}

struct FarthestSeekCase {
  const char* name;
  std::int64_t frame;
  bool lands;
};

const FarthestSeekCase kFarthestSeekCases[] = {
    {"the farthest frame", MidiSource::kFarthestSeekFrames, true},
    {"one frame beyond", MidiSource::kFarthestSeekFrames + 1, false},
    {"the last frame a position holds", std::numeric_limits<std::int64_t>::max(), false},
};

// The stand-in plays on for ever, like a file of endless rests: a seek
// renders up to kFarthestSeekFrames and no further, and one refused there
// is refused again at once.
TEST(MidiSource, ASeekRendersNoFurtherThanTheFarthestFrame) {
  for (const FarthestSeekCase& c : kFarthestSeekCases) {
    SCOPED_TRACE(c.name);
    fake = {};
    auto* source = new MidiSource(kFluid, std::vector<char>(14), "/fake.sf2");
    const std::int64_t frame = c.frame;
    for (const char* attempt : {"first seek", "the same seek again"}) {
      SCOPED_TRACE(attempt);
      const auto landed = ReturnsAtAll([source, frame] { return source->Seek(frame); });
      ASSERT_TRUE(landed.has_value()) << "the seek did not return";
      EXPECT_EQ(*landed, c.lands);
    }
    delete source;
  }
}

}  // namespace
