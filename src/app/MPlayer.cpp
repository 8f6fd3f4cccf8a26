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

void TMediaPlayer::PlayFinished(TMPNotifyValues value) {
  NotifyValue = value;
  ErrorMessage.clear();
  if (value == nvFailure && device_) ErrorMessage = device_->FailureText();
  // The handler may destroy us; call it through a copy and touch nothing
  // afterwards.
  TNotifyEvent handler = OnNotify;
  if (!handler) return;
  try {
    handler(this);
  } catch (const Exception& error) {
    Application->ShowException(error);
  }
}
