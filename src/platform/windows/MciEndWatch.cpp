#include "platform/windows/MciEndWatch.h"

#include <algorithm>

namespace {

std::optional<DWORD> Status(MCIDEVICEID device, DWORD item) {
  MCI_STATUS_PARMS status{};
  status.dwItem = item;
  if (mciSendCommandW(device, MCI_STATUS, MCI_STATUS_ITEM | MCI_WAIT,
                      reinterpret_cast<DWORD_PTR>(&status)) != 0)
    return std::nullopt;
  return static_cast<DWORD>(status.dwReturn);
}

}  // namespace

std::optional<DWORD> MciEndWatch::PlayEnd(MCIDEVICEID device,
                                          std::optional<std::int32_t> to) {
  if (to) return static_cast<DWORD>(*to);
  const std::optional<DWORD> length = Status(device, MCI_STATUS_LENGTH);
  // 0 is also what a device says when it could not tell.
  if (!length || *length == 0) return std::nullopt;
  return length;
}

void MciEndWatch::Start(HWND window, MCIDEVICEID device,
                        std::optional<std::int32_t> from,
                        std::optional<DWORD> end) {
  Stop();
  if (!end) return;
  window_ = window;
  device_ = device;
  end_ = *end;
  past_end_ = false;
  const DWORD start = from ? static_cast<DWORD>(*from) : 0;
  last_position_ = start;
  still_checks_ = 0;
  CheckAgainIn(std::uint64_t{end_ > start ? end_ - start : 0} + kGraceMs);
}

void MciEndWatch::Stop() {
  if (window_) KillTimer(window_, kTimerId);
  window_ = nullptr;
  device_ = 0;
}

MciEndWatch::Verdict MciEndWatch::Check() {
  if (!window_) return Verdict::kNotYet;
  // Over, by the device's account: it has stopped playing by itself (MCI
  // reports the mode as a resource: the mode is its low word), or it still
  // plays but its clock is at or past the play's end.
  const std::optional<DWORD> mode = Status(device_, MCI_STATUS_MODE);
  const std::optional<DWORD> position = Status(device_, MCI_STATUS_POSITION);
  const bool stopped = mode && LOWORD(*mode) != MCI_MODE_PLAY;
  const bool at_end = position && *position >= end_;
  if (stopped || at_end) {
    // Twice, a grace apart: a notification on its way has had its time,
    // and a device whose clock has reached the end has had its time to
    // stop.
    if (past_end_) {
      Stop();
      return stopped ? Verdict::kOverAndStopped : Verdict::kNeverEnded;
    }
    past_end_ = true;
    CheckAgainIn(kGraceMs);
    return Verdict::kNotYet;
  }
  past_end_ = false;
  // A device that says it plays while its clock stands still, or cannot
  // tell where it is, is given up after a few checks: without a clock that
  // moves nothing says the play will ever end.
  const bool moved = position && position != last_position_;
  last_position_ = position;
  still_checks_ = moved ? 0 : still_checks_ + 1;
  if (still_checks_ >= kStillChecksLimit) {
    Stop();
    return Verdict::kNeverEnded;
  }
  // A device running behind its file's time (a starved output) gets the
  // time it still needs.
  CheckAgainIn(std::uint64_t{position ? end_ - *position : 0} + kGraceMs);
  return Verdict::kNotYet;
}

void MciEndWatch::CheckAgainIn(std::uint64_t milliseconds) {
  // SetTimer on the same id replaces the running timer: one check pending.
  // A play longer than the longest timer is checked at that timer's end.
  SetTimer(window_, kTimerId,
           static_cast<UINT>(std::min<std::uint64_t>(milliseconds, USER_TIMER_MAXIMUM)),
           nullptr);
}
