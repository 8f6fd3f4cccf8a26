// The decoder for what libsndfile reads: the PCM family (WAV, AIFF, AU, W64
// and the rest), FLAC, Ogg Vorbis and Opus, and MPEG audio wrapped in WAV
// (a bare MPEG audio stream it declines).
#pragma once

#include "platform/linux/decode/SoundDecoder.h"

// Declines what libsndfile does not recognise; throws SoundFileError with
// its reason for a file it recognised but cannot read.
std::unique_ptr<SoundSource> OpenWithSndfile(SoundFileInput& file);
