#include "platform/linux/output/SoundOutput.h"

#include <optional>

std::unique_ptr<SoundOutput> OpenSoundOutput(std::span<const SoundOutputModule* const> modules,
                                             int rate, int channels) {
  std::optional<SoundOutputError> first_error;
  for (const SoundOutputModule* module : modules) {
    try {
      return module->open(rate, channels);
    } catch (const SoundOutputUnresponsive&) {
      throw;
    } catch (const SoundOutputError& error) {
      if (!first_error) first_error = error;
    }
  }
  if (first_error) throw *first_error;
  throw SoundOutputError("no sound output module");
}
