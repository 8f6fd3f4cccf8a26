// The decoder for MPEG audio (Layers I, II and III; MPEG-1, 2 and 2.5; free
// format), through libmpg123 directly rather than through libsndfile, which
// takes the length from the first frame's bit rate or the Xing header and
// stops there, and lets libmpg123 print to standard error.
//
// The length comes from the stream alone: decoding runs to the last frame,
// whatever a Xing or VBRI header claims (Frames() is unknown). Gapless: the
// encoder delay and padding that the LAME tag announces are removed. Seeks
// land on the exact sample. The stream goes out in the channels of its
// first frame, whatever modes later frames switch to. libmpg123 prints
// nothing, and none of its texts reaches the user.
#pragma once

#include "platform/linux/decode/SoundDecoder.h"

// Declines a file that does not start with an MPEG audio frame (after its
// ID3v2 tags or zeros); throws SoundFileError, its reason in words, for one
// that does but will not open, unless it is so short that it decodes to
// nothing (it then plays as that silence).
std::unique_ptr<SoundSource> OpenWithMpg123(SoundFileInput& file);

// For the files that no decoder recognised by their start: declines a file
// in which no MPEG audio stream follows the junk it starts with (see
// FindMpegAudioAfterJunk); plays the one that does from its first frame.
// After the decoders that recognise a file by its header.
std::unique_ptr<SoundSource> OpenWithMpg123AfterJunk(SoundFileInput& file);
