// Program entry: a hidden application whose main form plays the file named
// on the command line and ends the process when the play is over.
#include "Palvero_Tubek_MP3_PlayerU.h"

int main(int argc, char** argv) {
  int exit_code = 0;
  {
    TApplication application(CreatePlatformShell(argc, argv));
    Application->Initialize();
    Application->MainFormOnTaskBar = true;
    Application->Title = PTEXT("Palvero MP3 Player");
    Application->CreateForm(PalveroMP3Player);
    Application->Run();
    exit_code = Application->ExitCode();
  }
  return exit_code;
}
