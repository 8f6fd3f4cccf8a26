#include "Palvero_Tubek_MP3_PlayerU.h"

#include "app/FormLoader.h"
#include "core/DecodePlayRequest.h"
#include "core/TickConversion.h"

TPalveroMP3Player* PalveroMP3Player = nullptr;

#include "Palvero_Tubek_MP3_PlayerU.dfm.h"

TPalveroMP3Player::TPalveroMP3Player(TComponent* Owner) : TForm(Owner) {
  LoadForm(*this, PalveroMP3PlayerDefinition);
}

void TPalveroMP3Player::FormCreate(TObject* /*Sender*/) {
  Application->ShowMainForm = false;
  const PlayRequest request = DecodePlayRequest(Application->Shell().Arguments());
  if (!FileExists(request.FilePath)) {
    Application->Terminate();
    return;
  }
  StartPlayback(request);
}

void TPalveroMP3Player::StartPlayback(const PlayRequest& request) {
  MediaPlayer1->TimeFormat = tfMilliseconds;
  MediaPlayer1->FileName = request.FilePath;
  // Without a positive end there is no segment: the whole file plays.
  if (request.EndTicks > 0) {
    MediaPlayer1->StartPos = TicksToMilliseconds(request.StartTicks);
    MediaPlayer1->EndPos = TicksToMilliseconds(request.EndTicks);
  }
  MediaPlayer1->Open();
  MediaPlayer1->Notify = true;
  MediaPlayer1->Play();
}

void TPalveroMP3Player::MediaPlayer1Notify(TObject* /*Sender*/) {
  // Whatever the outcome, the one play is over.
  // Only a play that failed on the way has a reason; one the device refused
  // at once (a range it cannot play) ends quietly, like any other.
  const bool failed = MediaPlayer1->NotifyValue == nvFailure &&
                      !MediaPlayer1->ErrorMessage.empty();
  const String reason = MediaPlayer1->ErrorMessage;
  delete MediaPlayer1;  // stops the sound, closes the device, leaves the form
  MediaPlayer1 = nullptr;
  // A play that failed (the sound system lost or stopped taking the sound)
  // ends with exit code 1 and its reason, written where a host can read it
  // but never in a box: the process ends by itself, as after any other
  // play, and a host must not take it for a play that was heard. Played,
  // aborted and superseded plays end quietly with 0. The player is gone by
  // now, but its notify call holds nothing of it around this handler: the
  // error is caught where no player is touched (MPlayer.cpp,
  // CallNotifyHandler).
  if (failed) throw EMCIDeviceError(reason);
  Application->Terminate();
}
