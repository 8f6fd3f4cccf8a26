#pragma once

#include <memory>

#include "app/Platform.h"

// The program: sets up the application on the given platform, creates the
// main form (which starts the play) and runs the event loop until the play
// is over or a close request came. Returns the process exit code.
int PalveroAudioPlayer(std::unique_ptr<TPlatformShell> shell);
