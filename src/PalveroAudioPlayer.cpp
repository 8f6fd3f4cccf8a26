/*
 * Runs the program on a local application object, whose constructor sets the global pointer the
 * later calls go through.
 */
#include "PalveroAudioPlayer.h"

#include "Palvero_Tubek_MP3_PlayerU.h"

int PalveroAudioPlayer(std::unique_ptr<TPlatformShell> shell) {
  TApplication application(std::move(shell));
  Application->Initialize();
  Application->MainFormOnTaskBar = true;
  Application->Title = PTEXT("Palvero MP3 Player");
  Application->CreateForm(PalveroMP3Player);
  Application->Run();
  return Application->ExitCode();
}
