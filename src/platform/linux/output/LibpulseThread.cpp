/*
 * Probes for a thread with libpulse's stack size and turns any error into a SoundOutputError, with
 * ENOMEM given the memory text.
 */
#include "platform/linux/output/LibpulseThread.h"

#include <cerrno>
#include <string>

#include "core/ErrorText.h"
#include "platform/linux/limits/ThreadProbe.h"
#include "platform/linux/output/SoundOutput.h"

void RequireRoomForLibpulseThread() {
  if (const int error = ThreadStartError(kLibpulseThreadStack)) {
    throw SoundOutputError(error == ENOMEM ? std::string(NotEnoughMemoryText)
                                           : CannotStartThreadText(error));
  }
}
