// The name under which an MCI device is asked to open a file.
#pragma once

#include "core/Text.h"

// `path` itself when it survives a round trip through the ANSI code page;
// otherwise its short (8.3) name, which is plain ASCII: some MCI devices
// (Wine's wave-audio device among them) open the element through an ANSI
// file API, which would lose the other characters and not find the file.
// Where the file system keeps no short name, `path` itself, and the device
// reports what it makes of it.
String MciElementName(const String& path);
