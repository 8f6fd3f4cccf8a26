// The player's decoder process: a child forked at the start, while the
// player still has one thread, that confines itself and decodes every file
// the player opens (DecoderChild.h). The player keeps the command line, the
// window, the sound output and the process's end; it hands the child the
// open file and takes back the format, then frames, then the end or the
// reason of a failure. Any other end of the child (a crash, an abort, a
// kill by the sandbox, an exit, silence past the deadline, a reply no
// decoder gives) kills it and is the failure of the play:
// kDecoderFailedText, or "Not enough memory." where the child confirmed it.
//
// Threads: Start on the main thread before any other thread exists. One
// thread at a time uses the process and the source it opened (as
// SoundSource.h says); the source keeps the process alive.
// Ownership: the child is killed and reaped when the last owner lets go,
// and killed by the kernel when the player ends.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/linux/decode/SoundSource.h"
#include "platform/linux/sandbox/DecoderChannel.h"
#include "platform/linux/sandbox/ReplyReader.h"

class DecoderProcess : public std::enable_shared_from_this<DecoderProcess> {
 public:
  // Forks the child. A fork that failed is reported by the first Open.
  static std::shared_ptr<DecoderProcess> Start();
  ~DecoderProcess();
  DecoderProcess(const DecoderProcess&) = delete;
  DecoderProcess& operator=(const DecoderProcess&) = delete;

  // Opens `path` here (a regular file only), hands it to the child and
  // returns what it decodes. Throws SoundFileError with the decoder's reason
  // or the child's end, std::bad_alloc for confirmed want of memory. A
  // source opened before is done with.
  std::unique_ptr<SoundSource> Open(const std::string& path);

  // How long a decoder ever takes to answer, in ms: to open a file (FFmpeg's
  // or FluidSynth's libraries loaded, a sound font parsed), to seek (a MIDI
  // file rendered up to the frame), to decode one read.
  static constexpr int kOpenDeadlineMs = 10000;
  static constexpr int kSeekDeadlineMs = 60000;
  static constexpr int kReadDeadlineMs = 5000;

 private:
  friend class SandboxedSource;
  DecoderProcess() = default;

  // Sends `request` and reads its reply; a failure reply is thrown as what
  // it says, and anything else that goes wrong ends the child (End).
  Reply Exchange(const Request& request, const std::string& name, int file_fd,
                        int channels, std::int64_t max_frames, float* frames_out, int deadline_ms);
  // Kills the child (if it still runs), reaps it, and throws what its end
  // means for the user; every later call throws the same.
  [[noreturn]] void End();
  void KillAndReap();

  pid_t pid_ = -1;
  int pidfd_ = -1;
  int channel_ = -1;
  int start_error_ = 0;  // errno of a fork that failed
  // Set once the child has ended: the text every later call throws.
  bool ended_ = false;
  bool ended_for_memory_ = false;
  std::string end_text_;
};
