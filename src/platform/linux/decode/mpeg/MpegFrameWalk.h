// Where the frames of an MPEG audio stream start, found by stepping from
// one frame header to the next: the size of each frame is in its header, so
// nothing is decoded and the decoder never sees the bytes. libmpg123 lands
// on a seek's exact sample by reading every frame before it (150,000 of
// them 55 minutes into an hour); handed these offsets (mpg123_set_index) it
// starts from the nearest one instead.
//
// The walk only goes where libmpg123 would count the same frames: over
// whole frames of one kind with their size in the header. Anything else
// ends it, and libmpg123's own walk goes on from the last offset given.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/linux/decode/BufferedFileReader.h"

struct MpegFrameIndex {
  std::int64_t step = 1;               // offsets[i] is where frame i * step starts
  std::vector<std::int64_t> offsets;   // in the file, of each frame's header

  std::int64_t LastFrame() const {
    return static_cast<std::int64_t>(offsets.size()) * step - step;
  }
};

// Walks on from the index's last frame (one libmpg123 has read, so that the
// counting agrees) and adds every step-th frame up to `last_frame`. Stops
// early before a frame that is not whole in the file, or whose header is
// not one libmpg123 reads the same way as the last: junk or a tag where a
// header belongs (libmpg123 resyncs there), free format (its size is not in
// the header), or a change of version, layer, sampling rate, private bit or
// mono. Leaves the reader's position anywhere.
void WalkMpegFrames(BufferedFileReader& reader, std::int64_t last_frame, MpegFrameIndex& index);
