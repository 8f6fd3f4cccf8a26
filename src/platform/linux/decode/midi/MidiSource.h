// A Standard MIDI File played by FluidSynth with a General MIDI sound font:
// rendered to interleaved float, stereo, at a fixed rate. A whole play goes
// on after the last event until the last note's release (and the reverb
// after it) has died away; a seek renders silently up to the frame, so that
// notes already sounding there sound on, and never further than
// kFarthestSeekFrames.
//
// Threads: one thread at a time (see SoundSource.h). FluidSynth is driven
// only from the calling thread: its player counts time in rendered samples
// (no timer thread), and no audio driver, shell or server of its own is ever
// created.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/decode/midi/FluidSynthLibrary.h"
#include "platform/linux/decode/SoundSource.h"

class MidiSource final : public SoundSource {
 public:
  static constexpr int kRate = 44100;
  static constexpr int kChannels = 2;
  // How far a seek renders at most: an hour of sound, seconds of rendering
  // (FluidSynth renders a quiet stretch some 500 times faster than it
  // plays). A file whose sound ends before is sought to its end as any
  // other; a start beyond it in one that plays on (an hour-long piece, or
  // a day of rests that the header's tempo and the events' deltas allow)
  // is refused, and Open's walk to the play's start ends there.
  static constexpr std::int64_t kFarthestSeekFrames = std::int64_t{60 * 60} * kRate;

  // Takes the file's bytes (a Standard MIDI File) and the sound font's path;
  // throws SoundFileError when the synthesizer cannot be started or the
  // sound font cannot be loaded, std::bad_alloc when either ran out of
  // memory. Read throws std::bad_alloc when a sample it needed did not fit,
  // SoundFileError when FluidSynth failed to render otherwise.
  MidiSource(const FluidSynthLibrary& fluid, std::vector<char> midi, std::string sound_font);
  ~MidiSource() override;
  MidiSource(const MidiSource&) = delete;
  MidiSource& operator=(const MidiSource&) = delete;

  int Rate() const override { return kRate; }
  int Channels() const override { return kChannels; }
  ChannelLayout Layout() const override { return DefaultChannelLayout(kChannels); }
  // Only rendering tells where the sound dies away.
  std::int64_t Frames() const override { return kUnknownLength; }
  // False for a frame beyond kFarthestSeekFrames that the sound has not
  // ended before.
  bool Seek(std::int64_t frame) override;
  std::int64_t Read(float* interleaved, std::int64_t frames) override;

 private:
  void Start();
  void Stop();
  bool RanOutOfMemory() const;
  // Renders up to `frames` frames into `interleaved`; fewer (or 0) once the
  // sound has ended.
  std::int64_t Render(float* interleaved, std::int64_t frames);
  bool PassedLastEvent();
  // Whether the sound has died away after the last event, given the frames
  // just rendered.
  bool DiedAway(const float* interleaved, std::int64_t frames);

  const FluidSynthLibrary& fluid_;
  const std::vector<char> midi_;
  const std::string sound_font_;
  fluid_settings_t* settings_ = nullptr;
  fluid_synth_t* synth_ = nullptr;
  fluid_player_t* player_ = nullptr;

  std::int64_t position_ = 0;     // frames rendered since the start
  bool events_done_ = false;      // the player has passed the last event
  std::int64_t tail_frames_ = 0;  // rendered since then
  std::int64_t quiet_frames_ = 0; // of those, the latest run below the threshold
  bool ended_ = false;
};
