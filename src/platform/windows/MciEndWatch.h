// Tells when a play is over by the device's own account, for a device whose
// end notification never comes. Under Wine a play of its DirectShow device
// (MP3) has been seen never to end, the player waiting for that report until
// it was killed; a report that is never sent is one way for that to happen,
// and the one this watch covers. A device that stops short without a word
// counts as done: nothing more will sound from it. One that still says it
// plays, a grace after its clock passed the play's end, or whose clock stands
// still, never played the file as asked: Wine 10's MP3 device, asked to play
// from a start position, plays nothing and runs its clock on past the end
// and past the file's length without a word (measured), and a device that
// sounds a play stops at its end.
//
// Main thread only: it is driven by WM_TIMER on the window it was started
// with. The device it watches must stay open while the watch runs.
#pragma once

#include <windows.h>

#include <mmsystem.h>

#include <cstdint>
#include <optional>

class MciEndWatch {
 public:
  // How long the notification may take once the device is done, before
  // the play is taken as over: two checks this far apart must both find the
  // device stopped or at or past the play's end. A notification that is
  // merely late (the last buffer still playing out) arrives well within it,
  // and so does the stop of a device whose clock has reached the end.
  static constexpr UINT kGraceMs = 2000;

  // Checks in a row that find the clock where it was (or cannot read it)
  // while the device says it plays, before the play is given up: a starved
  // output moves more slowly, never not at all, over a grace.
  static constexpr int kStillChecksLimit = 2;

  // The WM_TIMER id the watch uses on its window.
  static constexpr UINT_PTR kTimerId = 1;

  // Where a play to `to` (or to the end of the media) will end; nothing
  // when the device cannot say. Asked before the play command, while the
  // device is idle, so that the query cannot disturb a play.
  static std::optional<DWORD> PlayEnd(MCIDEVICEID device,
                                      std::optional<std::int32_t> to);

  // Starts watching a play the device has just taken, from `from` (or the
  // start) to `end` (from PlayEnd; without it there is nothing to watch
  // by, and the play ends by its notification only). The first check
  // comes when the play should be over, plus the grace.
  void Start(HWND window, MCIDEVICEID device, std::optional<std::int32_t> from,
             std::optional<DWORD> end);

  // Stops the watch; harmless when it is not running.
  void Stop();

  enum class Verdict {
    kNotYet,          // the next check is set
    kOverAndStopped,  // the device has stopped by itself
    kNeverEnded,      // it still says it plays, its clock past the end a
                      // grace after it got there, or standing still: what
                      // it played is not the play it was asked for
  };

  // On the watch's WM_TIMER. Once the play is over the watch stops.
  Verdict Check();

 private:
  void CheckAgainIn(std::uint64_t milliseconds);

  HWND window_ = nullptr;
  MCIDEVICEID device_ = 0;
  DWORD end_ = 0;
  bool past_end_ = false;  // the last check found the device done
  // Where the clock stood at the last check (the play's start before the
  // first), and how many checks in a row found it there.
  std::optional<DWORD> last_position_;
  int still_checks_ = 0;
};
