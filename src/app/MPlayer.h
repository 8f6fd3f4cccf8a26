// The media player component: remembers what the next Open and Play need,
// drives one platform media device, and hands the device's end-of-play
// report to OnNotify.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "app/Classes.h"
#include "app/Platform.h"

enum TMPTimeFormats { tfMilliseconds };

class TMediaPlayer : public TComponent, private TMediaDeviceEvents {
 public:
  explicit TMediaPlayer(TComponent* Owner);
  // Stops any sound and closes the device; no notification follows.
  ~TMediaPlayer() override;

  // From the form definition: the player has no visible face. Nothing
  // reads it or the time unit below (FormLoader.h says why they stay).
  bool Visible = true;

  // The unit of every position; milliseconds is the only one we speak.
  TMPTimeFormats TimeFormat = tfMilliseconds;
  String FileName;
  // Used by the next Play only, then forgotten.
  std::optional<std::int32_t> StartPos;
  std::optional<std::int32_t> EndPos;
  // The next Play reports its end through OnNotify.
  bool Notify = false;
  TMPNotifyValues NotifyValue = nvSuccessful;
  // Why the play that ended with nvFailure failed on the way; empty
  // otherwise, also when the device refused the play at once.
  String ErrorMessage;
  // An error that escapes the handler is reported without a box
  // (TApplication::WriteException): it comes once a play has started, when
  // the host only waits for the process to end.
  TNotifyEvent OnNotify;

  // Throws EMCIDeviceError when the file cannot be opened.
  void Open();
  // Never throws; with Notify, OnNotify follows exactly once.
  void Play();

 private:
  void PlayFinished(TMPNotifyValues value) override;
  std::unique_ptr<TMediaDevice> device_;
};
