// The player's MCI calls without the player: a hidden main window of the
// player's class and caption (so a host's close request reaches it the same
// way), a message-only window for MCI's notification, COM initialised, the
// file opened by element name with the time format in milliseconds and
// played with MCI_NOTIFY. A close request then closes the device with
// MCI_WAIT, destroys both windows and ends the process, as the player does.
// Left alone, it plays the file whole: MM_MCINOTIFY ends it the same way, so
// its first sound and its exit after the last one are the floor the player's
// are set against.
// Every step's QueryPerformanceCounter time (in microseconds) goes to OUT as
// one line of JSON, so that the time a close request takes can be split
// between MCI and everything else.
//
// Usage: mci_close_probe.exe FILE OUT [--stop-first | --pause-first]
// --stop-first sends MCI_STOP (with MCI_WAIT) before MCI_CLOSE, to tell the
// time the sound takes to stop from the time the device takes to close;
// --pause-first sends MCI_PAUSE instead, the other command that silences.
#include <windows.h>

#include <mmsystem.h>
#include <objbase.h>

#include <cstdio>
#include <string>

#include "Microseconds.h"

namespace {

struct Steps {
  long long close_received = -1, silenced = -1, closed = -1;
  long long windows_destroyed = -1, com_released = -1, played_to_end = -1;
  long long open_returned = -1, play_returned = -1;
  DWORD open_error = 0, play_error = 0;
};

Steps steps;
MCIDEVICEID device = 0;
UINT silence_first = 0;  // MCI_STOP, MCI_PAUSE or none
HWND notify_window = nullptr;

void CloseDevice() {
  if (device == 0) return;
  MCI_GENERIC_PARMS parameters{};
  if (silence_first) {
    mciSendCommandW(device, silence_first, MCI_WAIT,
                    reinterpret_cast<DWORD_PTR>(&parameters));
    steps.silenced = NowMicroseconds();
  }
  mciSendCommandW(device, MCI_CLOSE, MCI_WAIT,
                  reinterpret_cast<DWORD_PTR>(&parameters));
  steps.closed = NowMicroseconds();
  device = 0;
}

LRESULT CALLBACK MainProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_CLOSE) {
    steps.close_received = NowMicroseconds();
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT CALLBACK NotifyProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == MM_MCINOTIFY) {
    if (steps.played_to_end < 0) steps.played_to_end = NowMicroseconds();
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

HWND MakeWindow(const wchar_t* class_name, WNDPROC procedure, const wchar_t* caption,
                HWND parent, DWORD ex_style) {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = class_name;
  RegisterClassW(&window_class);
  return CreateWindowExW(ex_style, class_name, caption, WS_POPUP, 0, 0, 0, 0, parent,
                         nullptr, GetModuleHandleW(nullptr), nullptr);
}

void Write(const wchar_t* out_path) {
  FILE* out = _wfopen(out_path, L"w");
  if (!out) return;
  std::fprintf(out,
               "{\"open_returned\": %lld, \"play_returned\": %lld, \"open_error\": %lu, "
               "\"play_error\": %lu, \"close_received\": %lld, \"silenced\": %lld, "
               "\"closed\": %lld, \"windows_destroyed\": %lld, \"com_released\": %lld, "
               "\"played_to_end\": %lld, \"written\": %lld}\n",
               steps.open_returned, steps.play_returned, steps.open_error, steps.play_error,
               steps.close_received, steps.silenced, steps.closed, steps.windows_destroyed,
               steps.com_released, steps.played_to_end, NowMicroseconds());
  std::fclose(out);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fputs("usage: mci_close_probe FILE OUT [--stop-first | --pause-first]\n", stderr);
    return 2;
  }
  const std::wstring first = argc > 3 ? argv[3] : L"";
  silence_first = first == L"--stop-first" ? MCI_STOP : first == L"--pause-first" ? MCI_PAUSE : 0;
  const bool com = SUCCEEDED(CoInitialize(nullptr));
  HWND main_window = MakeWindow(L"TPalveroMP3Player", MainProc, L"PalveroMP3Player",
                                nullptr, WS_EX_TOOLWINDOW);
  notify_window = MakeWindow(L"MciCloseProbeNotify", NotifyProc, L"", HWND_MESSAGE, 0);

  MCI_OPEN_PARMSW open{};
  open.lpstrElementName = argv[1];
  steps.open_error = mciSendCommandW(0, MCI_OPEN, MCI_OPEN_ELEMENT | MCI_WAIT,
                                     reinterpret_cast<DWORD_PTR>(&open));
  steps.open_returned = NowMicroseconds();
  if (steps.open_error == 0) {
    device = open.wDeviceID;
    MCI_SET_PARMS set{};
    set.dwTimeFormat = MCI_FORMAT_MILLISECONDS;
    mciSendCommandW(device, MCI_SET, MCI_SET_TIME_FORMAT | MCI_WAIT,
                    reinterpret_cast<DWORD_PTR>(&set));
    MCI_PLAY_PARMS play{};
    play.dwCallback = reinterpret_cast<DWORD_PTR>(notify_window);
    steps.play_error = mciSendCommandW(device, MCI_PLAY, MCI_NOTIFY,
                                       reinterpret_cast<DWORD_PTR>(&play));
    steps.play_returned = NowMicroseconds();
    MSG message;
    if (steps.play_error == 0) {
      while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
    }
  }
  CloseDevice();
  DestroyWindow(notify_window);
  DestroyWindow(main_window);
  steps.windows_destroyed = NowMicroseconds();
  if (com) CoUninitialize();
  steps.com_released = NowMicroseconds();
  Write(argv[2]);
  return 0;
}
