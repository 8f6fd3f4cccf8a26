#include "platform/linux/decode/midi/MidiSource.h"

#include <algorithm>
#include <cmath>
#include <new>


namespace {

// The sound counts as died away once it has stayed below -80 dBFS for a
// tenth of a second: reverb tails decay on towards the float noise floor
// and would never reach zero.
constexpr float kSilence = 1e-4f;
constexpr std::int64_t kQuietFrames = MidiSource::kRate / 10;
// A note left hanging (no note-off before the end of the file) on a looped
// sample would never die away.
constexpr std::int64_t kLongestTailFrames = 10 * MidiSource::kRate;
// FluidSynth renders in blocks of 64 frames whatever we ask for; asking for
// a few of them at once keeps the tail detection fine-grained.
constexpr std::int64_t kRenderFrames = 512;
}  // namespace

MidiSource::MidiSource(const FluidSynthLibrary& fluid, std::vector<char> midi,
                       std::string sound_font)
    : fluid_(fluid), midi_(std::move(midi)), sound_font_(std::move(sound_font)) {
  Start();
}

MidiSource::~MidiSource() { Stop(); }

void MidiSource::Start() {
  // FluidSynth makes neither without an allocation that failed: no memory.
  settings_ = fluid_.new_settings();
  if (settings_ == nullptr) throw std::bad_alloc();
  fluid_.settings_setnum(settings_, "synth.sample-rate", kRate);
  // Time advances with the samples we render, not with the clock: the
  // player then needs no thread and a seek can render ahead at full speed.
  fluid_.settings_setstr(settings_, "player.timing-source", "sample");
  // Only the instruments the file uses are read from the sound font (a few
  // MiB of samples instead of the whole 140 MiB of FluidR3_GM), and nothing
  // is locked into memory.
  fluid_.settings_setint(settings_, "synth.dynamic-sample-loading", 1);
  fluid_.settings_setint(settings_, "synth.lock-memory", 0);
  // One thread at a time drives the synthesizer.
  fluid_.settings_setint(settings_, "synth.threadsafe-api", 0);
  // The player resets the synthesizer as it starts the file, which gives
  // every channel its General MIDI default before the file's first event.
  fluid_.settings_setint(settings_, "player.reset-synth", 1);
  synth_ = fluid_.new_synth(settings_);
  if (synth_ == nullptr) {
    Stop();
    if (RanOutOfMemory()) throw std::bad_alloc();
    throw SoundFileError("FluidSynth cannot start its synthesizer.");
  }
  // No presets chosen here: the player's reset chooses the defaults (the
  // piano on every channel, the drum kit on the tenth) as it starts the
  // file, and choosing them here as well read their samples before that
  // for nothing, with a slower start and a higher peak of memory.
  if (fluid_.synth_sfload(synth_, sound_font_.c_str(), 0) == FLUID_FAILED) {
    Stop();
    // A sound font that did not fit is no damaged one.
    if (RanOutOfMemory()) throw std::bad_alloc();
    throw SoundFileError("The General MIDI sound font " + sound_font_ + " cannot be loaded.");
  }
  player_ = fluid_.new_player(synth_);
  // FluidSynth copies the bytes: it never opens the file itself.
  if (player_ == nullptr ||
      fluid_.player_add_mem(player_, midi_.data(), midi_.size()) != FLUID_OK ||
      fluid_.player_play(player_) != FLUID_OK) {
    Stop();
    if (RanOutOfMemory()) throw std::bad_alloc();
    throw SoundFileError("The MIDI file cannot be played.");
  }
  position_ = 0;
  events_done_ = false;
  tail_frames_ = 0;
  quiet_frames_ = 0;
  ended_ = false;
}

bool MidiSource::RanOutOfMemory() const {
  return fluid_.ran_out_of_memory != nullptr && fluid_.ran_out_of_memory();
}

void MidiSource::Stop() {
  if (player_ != nullptr) fluid_.delete_player(player_);
  if (synth_ != nullptr) fluid_.delete_synth(synth_);
  if (settings_ != nullptr) fluid_.delete_settings(settings_);
  player_ = nullptr;
  synth_ = nullptr;
  settings_ = nullptr;
}

bool MidiSource::DiedAway(const float* interleaved, std::int64_t frames) {
  tail_frames_ += frames;
  for (std::int64_t i = 0; i < frames; ++i) {
    const bool quiet = std::fabs(interleaved[2 * i]) < kSilence &&
                       std::fabs(interleaved[2 * i + 1]) < kSilence;
    quiet_frames_ = quiet ? quiet_frames_ + 1 : 0;
  }
  return quiet_frames_ >= kQuietFrames || tail_frames_ >= kLongestTailFrames;
}

std::int64_t MidiSource::Render(float* interleaved, std::int64_t frames) {
  if (synth_ == nullptr) return 0;  // a restart failed: nothing to play
  std::int64_t done = 0;
  while (done < frames && !ended_) {
    const int count = static_cast<int>(std::min(kRenderFrames, frames - done));
    float* out = interleaved + done * kChannels;
    if (fluid_.synth_write_float(synth_, count, out, 0, kChannels, out, 1, kChannels) !=
        FLUID_OK) {
      ended_ = true;
      // Samples are loaded as notes need them: one that did not fit ends
      // the play as no memory. Either way a render that failed is no end
      // of the sound, and a play cut there is not one heard.
      if (RanOutOfMemory()) throw std::bad_alloc();
      throw SoundFileError("The MIDI file cannot be played.");
    }
    done += count;
    position_ += count;
    if (events_done_) {
      ended_ = DiedAway(out, count);
    } else {
      events_done_ = PassedLastEvent();
    }
  }
  return done;
}

bool MidiSource::PassedLastEvent() {
  // FluidSynth's player itself reports the end only once no voice is left,
  // which for a string pad means seconds of sound far below hearing; from
  // the last event on, our own judgement of silence decides instead.
  if (fluid_.player_get_status(player_) == FLUID_PLAYER_DONE) return true;
  const int total = fluid_.player_get_total_ticks(player_);
  return total > 0 && fluid_.player_get_current_tick(player_) >= total;
}

bool MidiSource::Seek(std::int64_t frame) {
  if (frame < 0) return false;
  if (frame < position_ || synth_ == nullptr) {
    // Back (or after a restart that failed, when the sound font had gone):
    // from the start again, on a fresh synthesizer, so that what sounds is
    // what a play from the start gives.
    Stop();
    try {
      Start();
    } catch (const SoundFileError&) {
      return false;
    }
  }
  std::vector<float> discarded(static_cast<std::size_t>(kRenderFrames * kChannels));
  const std::int64_t target = std::min(frame, kFarthestSeekFrames);
  while (position_ < target && !ended_) {
    // Nothing rendered is the end, whatever the reason: the walk must not
    // wait for a position that no longer moves.
    if (Render(discarded.data(), std::min(kRenderFrames, target - position_)) == 0) break;
  }
  return frame <= target || ended_;
}

std::int64_t MidiSource::Read(float* interleaved, std::int64_t frames) {
  return Render(interleaved, frames);
}
