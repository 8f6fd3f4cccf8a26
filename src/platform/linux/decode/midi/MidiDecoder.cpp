#include "platform/linux/decode/midi/MidiDecoder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/linux/decode/ByteOrder.h"
#include "platform/linux/decode/midi/FluidSynthLibrary.h"
#include "platform/linux/decode/midi/MidiSource.h"

namespace {

// Where Debian puts General MIDI sound fonts: first the system's choice
// (the default-GM alternative, which every GM sound font package offers),
// then the packages themselves. No setting or environment variable adds to
// this: the player takes no configuration.
constexpr const char* kSoundFonts[] = {
    "/usr/share/sounds/sf2/default-GM.sf2",  // update-alternatives' choice
    "/usr/share/sounds/sf2/FluidR3_GM.sf2",  // fluid-soundfont-gm
    "/usr/share/sounds/sf2/TimGM6mb.sf2",    // timgm6mb-soundfont
    "/usr/share/sounds/sf3/default-GM.sf3",  // an SF3 alternative (musescore-general-soundfont)
};

// MIDI files hold events, not sound: even long pieces take a few hundred
// KiB. A "MIDI" file larger than this is not one we will read into memory.
constexpr std::int64_t kLargestMidiFile = 16 * 1024 * 1024;

bool IsRegularReadableFile(const char* path) {
  struct stat status;
  return stat(path, &status) == 0 && S_ISREG(status.st_mode) && access(path, R_OK) == 0;
}

bool IsRmid(const char* header) {
  return std::memcmp(header, "RIFF", 4) == 0 && std::memcmp(header + 8, "RMID", 4) == 0;
}

// The Standard MIDI File inside an RMID file: its "data" chunk.
std::vector<char> RmidData(const std::vector<char>& riff) {
  std::size_t at = 12;
  while (at + 8 <= riff.size()) {
    const std::uint32_t size = ReadLittleEndian32(&riff[at + 4]);
    const std::size_t body = at + 8;
    if (size > riff.size() - body) break;
    if (std::memcmp(&riff[at], "data", 4) == 0) {
      return std::vector<char>(riff.begin() + static_cast<std::ptrdiff_t>(body),
                               riff.begin() + static_cast<std::ptrdiff_t>(body + size));
    }
    at = body + size + (size & 1);  // chunks are padded to even sizes
  }
  return {};
}

// The header chunk as the MIDI file format defines it: FluidSynth would
// otherwise take a broken file silently and play nothing.
bool HasMidiHeader(const std::vector<char>& smf) {
  if (smf.size() < 14 || std::memcmp(smf.data(), "MThd", 4) != 0) return false;
  const std::uint32_t length = ReadBigEndian32(&smf[4]);
  const int format = ReadBigEndian16(&smf[8]);
  const int tracks = ReadBigEndian16(&smf[10]);
  const int division = ReadBigEndian16(&smf[12]);
  return length >= 6 && format <= 2 && tracks >= 1 && division != 0;
}

}  // namespace

std::optional<std::string> FindGeneralMidiSoundFont() {
  for (const char* path : kSoundFonts) {
    if (IsRegularReadableFile(path)) return std::string(path);
  }
  return std::nullopt;
}

std::unique_ptr<SoundSource> OpenWithFluidSynth(SoundFileInput& file) {
  BufferedFileReader& reader = *file.reader;
  char header[12] = {};
  const std::int64_t got = reader.Read(header, sizeof header);
  const bool rmid = got == sizeof header && IsRmid(header);
  if (!rmid && (got < 4 || std::memcmp(header, "MThd", 4) != 0)) return nullptr;

  if (reader.Size() > kLargestMidiFile) throw SoundFileError("The MIDI file is too large.");
  std::vector<char> bytes(static_cast<std::size_t>(reader.Size()));
  reader.Seek(0, SEEK_SET);
  if (reader.Read(bytes.data(), reader.Size()) != reader.Size()) {
    throw SoundFileError("The MIDI file cannot be read.");
  }
  if (rmid) bytes = RmidData(bytes);
  if (!HasMidiHeader(bytes)) throw SoundFileError("The MIDI file is damaged.");

  const std::optional<std::string> sound_font = FindGeneralMidiSoundFont();
  if (!sound_font) {
    throw SoundFileError(
        "No General MIDI sound font is installed (the package fluid-soundfont-gm provides one).");
  }
  const LoadedTable<FluidSynthLibrary>& fluid = FluidSynth();
  if (!fluid.ok()) {
    throw SoundFileError("MIDI files need FluidSynth (" +
                         WhatIsMissing(fluid.failure, FluidSynthPackage()) + ").");
  }
  // The file has been read whole: the source needs the reader no longer.
  file.reader.reset();
  return std::make_unique<MidiSource>(fluid.table, std::move(bytes), *sound_font);
}
