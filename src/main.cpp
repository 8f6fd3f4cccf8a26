// Process entry: the platform layer of this build runs the program.
#include "PalveroAudioPlayer.h"

int main(int argc, char** argv) {
  HoldCloseRequests();
  EndProcess(PalveroAudioPlayer(CreatePlatformShell(argc, argv)));
}
