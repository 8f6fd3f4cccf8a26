/*
 * Fixes the order of fallback; the front entry alone can be connected early.
 */
#include "platform/linux/output/SoundOutputModules.h"

#include "platform/linux/output/AlsaOutput.h"
#include "platform/linux/output/PulseOutput.h"

std::span<const SoundOutputModule* const> SoundOutputModules() {
  // Static because the returned span only points at it.
  static const SoundOutputModule* const modules[] = {&PulseOutputModule, &AlsaOutputModule};
  return modules;
}
