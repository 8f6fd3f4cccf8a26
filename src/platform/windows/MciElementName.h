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

// How to open `path` so that MCI chooses the device the file's own
// extension names, as it does from the path itself.
struct MciElement {
  String name;         // what MciElementName gives
  String device_type;  // empty: MCI chooses by the extension of `name`
};

// A short name cuts an extension of four letters or more to three
// (".wave" becomes ".WAV", ".aifc" ".AIF"), and MCI would choose by the
// cut one: another device, or none, than for the same file under a plain
// name. Then the device that MCI's extension table gives for the full
// extension is named outright; an extension the table lacks leaves `path`
// itself, which MCI refuses as it would any file of that extension.
MciElement MciElementFor(const String& path);
