#include "platform/windows/MciMediaDevice.h"

#include <iterator>

#include "core/ErrorText.h"
#include "core/Exceptions.h"
#include "platform/windows/MciElementName.h"
#include "platform/windows/ProcessEndDeadline.h"

namespace {

// Posted to our own window when we deliver the notification ourselves; the
// outcome travels in wParam.
constexpr UINT kSelfNotify = WM_APP + 1;

constexpr const wchar_t* kNotifyWindowClass = L"PalveroMciNotifyWindow";

HINSTANCE ThisInstance() { return GetModuleHandleW(nullptr); }

TMPNotifyValues NotifyValueFromMci(WPARAM flags) {
  switch (flags) {
    case MCI_NOTIFY_SUCCESSFUL: return nvSuccessful;
    case MCI_NOTIFY_SUPERSEDED: return nvSuperseded;
    case MCI_NOTIFY_ABORTED: return nvAborted;
    default: return nvFailure;
  }
}

// Pauses a device that still plays, then closes it. Closed in the middle of
// a play, the device is paused first, so that a close request silences at
// once. Measured under Wine: its wave device, closed while it plays, first
// lets the buffer in flight play out (up to a third of a second) and only
// then returns; from pause it drops its buffers and closes within
// milliseconds. A play that has ended is not paused: its last sound may
// still be on its way out.
void PauseAndClose(MCIDEVICEID device, bool playing) {
  MCI_GENERIC_PARMS parameters{};
  if (playing)
    mciSendCommandW(device, MCI_PAUSE, MCI_WAIT, reinterpret_cast<DWORD_PTR>(&parameters));
  mciSendCommandW(device, MCI_CLOSE, MCI_WAIT, reinterpret_cast<DWORD_PTR>(&parameters));
}

// A device that its receiver releases from inside the end of its play
// leaves its pause and close here, to run once the receiver is done: by
// then the receiver has written any report it had, and decided the exit
// code, so that a close that never returns ends the process (under the
// teardown's deadline) with both already given. Main thread only, like
// every device call.
struct CloseAfterDelivery {
  MCIDEVICEID device = 0;
  bool playing = false;
};
CloseAfterDelivery* close_after_delivery = nullptr;

void RegisterNotifyWindowClass(WNDPROC window_proc) {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = window_proc;
  window_class.hInstance = ThisInstance();
  window_class.lpszClassName = kNotifyWindowClass;
  RegisterClassW(&window_class);  // fails harmlessly once it is registered
}

}  // namespace

String MciErrorText(MCIERROR error) {
  wchar_t text[MAXERRORLENGTH] = {};
  if (mciGetErrorStringW(error, text, std::size(text)) && text[0] != L'\0')
    return text;
  return UnknownMediaErrorText;
}

MciMediaDevice::MciMediaDevice(TMediaDeviceEvents& events) : events_(events) {
  RegisterNotifyWindowClass(NotifyWindowProc);
  // A message-only window of our own: MCI posts MM_MCINOTIFY to it, and
  // destroying it with the device guarantees that nothing posted for this
  // device reaches anything after the device is gone.
  notify_window_ =
      CreateWindowExW(0, kNotifyWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                      nullptr, ThisInstance(), nullptr);
  SetWindowLongPtrW(notify_window_, GWLP_USERDATA,
                    reinterpret_cast<LONG_PTR>(this));
}

MciMediaDevice::~MciMediaDevice() {
  awaiting_notification_ = false;
  end_watch_.Stop();
  if (close_after_delivery && close_after_delivery->device == 0 && device_id_ != 0) {
    *close_after_delivery = {device_id_, playing_};
    device_id_ = 0;
  }
  Close();
  if (notify_window_) DestroyWindow(notify_window_);
}

void MciMediaDevice::Close() {
  end_watch_.Stop();
  if (device_id_ == 0) return;
  PauseAndClose(device_id_, playing_);
  playing_ = false;
  device_id_ = 0;
}

void MciMediaDevice::Open(const String& fileName, std::optional<std::int32_t>) {
  Close();
  // MCI picks the device from the file's extension; only where a short name
  // would cut it is the device named (see MciElementFor).
  const MciElement element = MciElementFor(fileName);
  MCI_OPEN_PARMSW open{};
  open.lpstrElementName = element.name.c_str();
  DWORD open_flags = MCI_OPEN_ELEMENT | MCI_WAIT;
  if (!element.device_type.empty()) {
    open.lpstrDeviceType = element.device_type.c_str();
    open_flags |= MCI_OPEN_TYPE;
  }
  MCIERROR error = mciSendCommandW(0, MCI_OPEN, open_flags, reinterpret_cast<DWORD_PTR>(&open));
  if (error != 0) throw EMCIDeviceError(MciErrorText(error));
  device_id_ = open.wDeviceID;

  MCI_SET_PARMS set{};
  set.dwTimeFormat = MCI_FORMAT_MILLISECONDS;
  error = mciSendCommandW(device_id_, MCI_SET, MCI_SET_TIME_FORMAT | MCI_WAIT,
                          reinterpret_cast<DWORD_PTR>(&set));
  if (error != 0) {
    // Positions in another unit would play the wrong part of the file.
    Close();
    throw EMCIDeviceError(MciErrorText(error));
  }
}

void MciMediaDevice::Play(std::optional<std::int32_t> from,
                          std::optional<std::int32_t> to, bool notify) {
  MCI_PLAY_PARMS play{};
  DWORD flags = 0;
  // Negative positions become large unsigned ones, which the device refuses
  // as out of range; that ends in a failure notification below.
  if (from) {
    flags |= MCI_FROM;
    play.dwFrom = static_cast<DWORD>(*from);
  }
  if (to) {
    flags |= MCI_TO;
    play.dwTo = static_cast<DWORD>(*to);
  }
  // Measured under Wine: the wave device plays nothing for an empty range
  // and never notifies. So an empty range is played without MCI_NOTIFY and
  // we deliver its notification ourselves, which keeps it to exactly one
  // whatever the device does.
  const bool empty_range = from && to && *from == *to;
  if (notify && !empty_range) {
    flags |= MCI_NOTIFY;
    play.dwCallback = reinterpret_cast<DWORD_PTR>(notify_window_);
  }
  awaiting_notification_ = notify;
  failure_text_.clear();
  const std::optional<DWORD> end = notify && !empty_range && device_id_ != 0
                                       ? MciEndWatch::PlayEnd(device_id_, to)
                                       : std::nullopt;
  const MCIERROR error =
      device_id_ == 0 ? MCIERR_INVALID_DEVICE_ID
                      : mciSendCommandW(device_id_, MCI_PLAY, flags,
                                        reinterpret_cast<DWORD_PTR>(&play));
  playing_ = error == 0 && !empty_range;
  if (!notify) return;
  if (playing_) end_watch_.Start(notify_window_, device_id_, from, end);
  // A refused play posts nothing; without our own notification the process
  // would wait for ever.
  if (error != 0)
    DeliverLater(nvFailure);
  else if (empty_range)
    DeliverLater(nvSuccessful);
}

void MciMediaDevice::DeliverLater(TMPNotifyValues value) {
  // Through the queue, like MCI's own notification: the owner must not be
  // called back from inside Play.
  PostMessageW(notify_window_, kSelfNotify, static_cast<WPARAM>(value), 0);
}

void MciMediaDevice::Deliver(TMPNotifyValues value) {
  if (!awaiting_notification_) return;
  awaiting_notification_ = false;
  CloseAfterDelivery close;
  struct Restore {
    CloseAfterDelivery* outer;
    ~Restore() { close_after_delivery = outer; }
  } restore{close_after_delivery};
  close_after_delivery = &close;
  // The receiver may destroy us: this call is the last thing we do with
  // anything of ours.
  events_.PlayFinished(value);
  if (close.device != 0) {
    EndProcessIfStillRunningAfter(kTeardownDeadlineMs);
    PauseAndClose(close.device, close.playing);
  }
}

LRESULT CALLBACK MciMediaDevice::NotifyWindowProc(HWND window, UINT message,
                                                  WPARAM wparam, LPARAM lparam) {
  auto* device = reinterpret_cast<MciMediaDevice*>(
      GetWindowLongPtrW(window, GWLP_USERDATA));
  // Only this device notifies this window, so lParam (the device ID) is not
  // compared: Wine's DirectShow device (MP3) sends 0 there, measured.
  if (device && message == MM_MCINOTIFY) {
    // Whatever ended the play (its end, a failure, another command), the
    // device is no longer playing.
    device->playing_ = false;
    device->end_watch_.Stop();
    const TMPNotifyValues value = NotifyValueFromMci(wparam);
    if (value == nvFailure) device->failure_text_ = UnknownMediaErrorText;
    device->Deliver(value);
    return 0;
  }
  if (device && message == WM_TIMER && wparam == MciEndWatch::kTimerId) {
    const MciEndWatch::Verdict verdict = device->end_watch_.Check();
    if (verdict == MciEndWatch::Verdict::kOverAndStopped) {
      // Stopped by itself: nothing left to silence.
      device->playing_ = false;
      device->Deliver(nvSuccessful);
    } else if (verdict == MciEndWatch::Verdict::kNeverEnded) {
      // Not a play that was heard, so not a success: it fails like one
      // whose sound went nowhere. The device, still running, is paused
      // before it closes, like any close mid-play. MCI has no words for
      // this.
      device->playing_ = true;
      device->failure_text_ = UnknownMediaErrorText;
      device->Deliver(nvFailure);
    }
    return 0;
  }
  if (device && message == kSelfNotify) {
    device->Deliver(static_cast<TMPNotifyValues>(wparam));
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}
