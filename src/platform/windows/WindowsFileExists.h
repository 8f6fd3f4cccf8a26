// The file-existence test on Win32.
#pragma once

#include "core/Text.h"

// True for an existing entry that is not a directory; a link counts by its
// target, and a file that another process holds or locks counts as well.
// Relative paths are taken from the current directory.
bool WindowsFileExists(const String& path);
