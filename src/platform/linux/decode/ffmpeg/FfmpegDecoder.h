// The fallback decoder: whatever FFmpeg's libraries play (AAC in MP4 or M4A,
// WMA in ASF, Opus or Vorbis in WebM and Matroska, the sound of a video,
// ...), for the files no decoder before it took. The libraries are loaded on
// the first file that gets this far; where they cannot be used, the file is
// refused with the reason (the package that is missing).
#pragma once

#include "platform/linux/decode/SoundDecoder.h"

// Declines what FFmpeg does not know or only guesses at; throws
// SoundFileError for a file it recognised that is damaged, holds no audio
// stream, or holds audio that cannot be decoded, and for every file when
// FFmpeg cannot be used; std::bad_alloc when memory runs out.
std::unique_ptr<SoundSource> OpenWithFfmpeg(SoundFileInput& file);
