// The decoder for MPEG audio (Layers I, II and III; MPEG-1, 2 and 2.5; free
// format), through libmpg123 directly rather than through libsndfile, which
// takes the length from the first frame's bit rate or the Xing header and
// stops there, and lets libmpg123 print to standard error.
//
// The length comes from the stream alone: decoding runs to the last frame,
// whatever a Xing or VBRI header claims (Frames() is unknown). Gapless: the
// encoder delay and padding that the LAME tag announces are removed. Seeks
// land on the exact sample. libmpg123 prints nothing; its text reaches the
// user only as the reason when it cannot open a file it was given.
#pragma once

#include "platform/linux/decode/SoundDecoder.h"

// Declines a file that does not start with an MPEG audio frame (after its
// ID3v2 tags); throws SoundFileError with libmpg123's text for one that does
// but will not open.
std::unique_ptr<SoundSource> OpenWithMpg123(SoundFileInput& file);

// For the files that no decoder recognised by their start: declines a file
// in which no MPEG audio stream follows the junk it starts with (see
// FindMpegAudioAfterJunk); plays the one that does from its first frame.
// Last in the chain, as it reads such a file to its end.
std::unique_ptr<SoundSource> OpenWithMpg123AfterJunk(SoundFileInput& file);
