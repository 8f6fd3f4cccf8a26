// The main form: never shown; its creation handler turns the command line
// into one play, and the player's end-of-play handler ends the program (with
// the error report, never a box, when the play failed).
#pragma once

#include "app/Forms.h"
#include "app/MPlayer.h"
#include "core/PlayRequest.h"

class TPalveroMP3Player : public TForm {
 public:
  explicit TPalveroMP3Player(TComponent* Owner);

  TMediaPlayer* MediaPlayer1 = nullptr;

  void FormCreate(TObject* Sender);
  void MediaPlayer1Notify(TObject* Sender);

 private:
  void StartPlayback(const PlayRequest& request);
};

extern TPalveroMP3Player* PalveroMP3Player;
