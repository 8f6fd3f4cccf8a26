/*
 * Opens sound through the first module that works. A connection begun early for the front module
 * is moved into its open_connected. An ordinary failure leads on to the next module, an
 * unresponsive server ends the search.
 */
#include "platform/linux/output/SoundOutput.h"

#include <optional>

EarlySoundOutput ConnectSoundOutputEarly(std::span<const SoundOutputModule* const> modules) {
  EarlySoundOutput early;
  if (modules.empty() || modules.front()->connect_early == nullptr) return early;
  try {
    early.connection = modules.front()->connect_early();
    early.module = modules.front();
  } catch (const SoundOutputError&) {
    // Opening tries again, and reports what it finds then.
  }
  return early;
}

std::unique_ptr<SoundOutput> OpenSoundOutput(std::span<const SoundOutputModule* const> modules,
                                             int rate, const ChannelLayout& layout,
                                             EarlySoundOutput early) {
  std::optional<SoundOutputError> first_error;
  for (const SoundOutputModule* module : modules) {
    try {
      if (module == early.module && early.connection)
        return module->open_connected(std::move(early.connection), rate, layout);
      return module->open(rate, layout);
    } catch (const SoundOutputUnresponsive&) {
      // Must stay ahead of the handler for its base class, which would otherwise catch it and go
      // on to the next module.
      throw;
    } catch (const SoundOutputError& error) {
      if (!first_error) first_error = error;
    }
  }
  if (first_error) throw *first_error;
  // Reached only with an empty list, as a module that fails leaves first_error set.
  throw SoundOutputError("no sound output module");
}
