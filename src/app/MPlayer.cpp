#include "app/MPlayer.h"

#include "app/Forms.h"

TMediaPlayer::TMediaPlayer(TComponent* Owner) : TComponent(Owner) {}

TMediaPlayer::~TMediaPlayer() = default;

void TMediaPlayer::Open() {
  device_.reset();
  auto device = Application->Shell().CreateMediaDevice(*this);
  // The start is known before the device opens: it may seek there meanwhile.
  device->Open(FileName, StartPos);
  device_ = std::move(device);
}

void TMediaPlayer::Play() {
  auto from = StartPos, to = EndPos;
  const bool notify = Notify;
  StartPos.reset();
  EndPos.reset();
  Notify = false;
  if (device_) device_->Play(from, to, notify);
}

namespace {

// The handler may destroy the player (and with it the device that called
// it), and an error may escape it afterwards. So the call and its catch live
// here, where there is no player to touch: `handler` is this frame's own
// copy, and the error goes to the application, which outlives every form.
// No box: a play has started, and a box would keep the process waiting for
// somebody to press OK while its host only waits for it to end.
void CallNotifyHandler(TNotifyEvent handler, TObject* sender) {
  if (!handler) return;
  try {
    handler(sender);
  } catch (const Exception& error) {
    Application->WriteException(error);
  }
}

}  // namespace

void TMediaPlayer::PlayFinished(TMPNotifyValues value) {
  NotifyValue = value;
  ErrorMessage.clear();
  if (value == nvFailure && device_) ErrorMessage = device_->FailureText();
  // Last: nothing of ours may be touched once the handler has run.
  CallNotifyHandler(OnNotify, this);
}
