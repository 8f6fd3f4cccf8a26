// A media device on the Windows Media Control Interface. Commands go through
// mciSendCommandW and its parameter structures only: a command string built
// from a path would let a quote in a file name inject commands.
#pragma once

#include <windows.h>

#include <mmsystem.h>

#include "app/Platform.h"
#include "platform/windows/MciEndWatch.h"

class MciMediaDevice final : public TMediaDevice {
 public:
  explicit MciMediaDevice(TMediaDeviceEvents& events);
  // Closes the device (which stops the sound) and the notification window;
  // any notification still queued dies with that window. Released by its
  // receiver from inside the end of its play, the device's pause and close
  // come once the receiver has returned, under the teardown's deadline
  // (ProcessEndDeadline.h): a play that is over has nothing left to sound,
  // and the receiver's report and exit code are decided by then.
  ~MciMediaDevice() override;
  MciMediaDevice(const MciMediaDevice&) = delete;
  MciMediaDevice& operator=(const MciMediaDevice&) = delete;

  // MCI goes to the start as part of the play command; the first play's
  // start is not used here.
  void Open(const String& fileName, std::optional<std::int32_t> firstPlayFrom) override;
  void Play(std::optional<std::int32_t> from, std::optional<std::int32_t> to,
            bool notify) override;
  String FailureText() const override { return failure_text_; }

 private:
  static LRESULT CALLBACK NotifyWindowProc(HWND window, UINT message,
                                           WPARAM wparam, LPARAM lparam);
  void DeliverLater(TMPNotifyValues value);
  void Deliver(TMPNotifyValues value);
  void Close();

  TMediaDeviceEvents& events_;
  HWND notify_window_ = nullptr;
  MCIDEVICEID device_id_ = 0;
  bool awaiting_notification_ = false;
  bool playing_ = false;  // from a play the device took until its notification
  // Ends a notified play whose notification the device never sends.
  MciEndWatch end_watch_;
  // Set when a play the device took fails on the way; MCI's notification
  // carries no error code, so there is only the fallback text to give. A
  // play refused at once leaves it empty.
  String failure_text_;
};

// The text MCI has for an error code, or our fallback where it has none.
String MciErrorText(MCIERROR error);
