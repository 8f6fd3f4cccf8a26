// The player's Windows media device on its own, with a message loop that can
// lose MCI's end notifications on the way, as a device that never sends them
// would. It opens FILE, plays it (or FROM to TO, in milliseconds) with a
// notification, and reports as one line of JSON in OUT: how many times the
// device said the play was over, with which outcome, from inside which
// message, and how long after the play command returned. After the first
// report the loop runs on for a while with the device still open, so that a
// second report would be seen.
//
// Usage: mci_device_probe.exe FILE OUT [--from MS] [--to MS]
//                             [--lose-notifications]
#include <windows.h>

#include <mmsystem.h>
#include <objbase.h>

#include <cstdio>
#include <cwchar>
#include <optional>
#include <string>

#include "../helper/Microseconds.h"
#include "core/Exceptions.h"
#include "platform/windows/MciMediaDevice.h"

namespace {

// How long the loop runs on after the first report.
constexpr UINT kListenAfterMs = 3000;

const char* OutcomeName(TMPNotifyValues value) {
  switch (value) {
    case nvSuccessful: return "successful";
    case nvSuperseded: return "superseded";
    case nvAborted: return "aborted";
    case nvFailure: return "failure";
  }
  return "unknown";
}

const char* MessageName(UINT message) {
  if (message == MM_MCINOTIFY) return "mci";
  if (message == WM_TIMER) return "timer";
  if (message >= WM_APP) return "own";
  return "other";
}

struct Report : TMediaDeviceEvents {
  UINT dispatching = 0;  // the message being dispatched, 0 outside
  int finished = 0;
  const char* outcome = "";
  const char* via = "";
  long long play_returned = -1, first_finished = -1;
  int lost = 0;
  UINT_PTR listen_timer = 0;  // a thread timer: SetTimer chooses its id

  void PlayFinished(TMPNotifyValues value) override {
    if (++finished > 1) return;
    first_finished = NowMicroseconds();
    outcome = OutcomeName(value);
    via = MessageName(dispatching);
    listen_timer = SetTimer(nullptr, 0, kListenAfterMs, nullptr);
  }
};

std::optional<std::int32_t> Milliseconds(int argc, wchar_t** argv, const wchar_t* name) {
  for (int i = 3; i + 1 < argc; ++i)
    if (std::wcscmp(argv[i], name) == 0) return std::wcstol(argv[i + 1], nullptr, 10);
  return std::nullopt;
}

bool HasFlag(int argc, wchar_t** argv, const wchar_t* name) {
  for (int i = 3; i < argc; ++i)
    if (std::wcscmp(argv[i], name) == 0) return true;
  return false;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fputs("usage: mci_device_probe FILE OUT [--from MS] [--to MS] "
               "[--lose-notifications]\n", stderr);
    return 2;
  }
  const bool lose = HasFlag(argc, argv, L"--lose-notifications");
  const bool com = SUCCEEDED(CoInitialize(nullptr));
  Report report;
  std::string open_error;
  {
    MciMediaDevice device(report);
    try {
      device.Open(argv[1], Milliseconds(argc, argv, L"--from"));
    } catch (const EMCIDeviceError&) {
      open_error = "the device did not open";
    }
    if (open_error.empty()) {
      device.Play(Milliseconds(argc, argv, L"--from"), Milliseconds(argc, argv, L"--to"),
                  true);
      report.play_returned = NowMicroseconds();
      MSG message;
      while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (message.hwnd == nullptr && message.message == WM_TIMER &&
            report.listen_timer != 0 && message.wParam == report.listen_timer)
          break;
        if (lose && message.message == MM_MCINOTIFY) {
          ++report.lost;
          continue;
        }
        report.dispatching = message.message;
        DispatchMessageW(&message);
        report.dispatching = 0;
      }
    }
  }
  if (com) CoUninitialize();

  FILE* out = _wfopen(argv[2], L"w");
  if (!out) return 1;
  std::fprintf(out,
               "{\"open_error\": \"%s\", \"finished\": %d, \"outcome\": \"%s\", "
               "\"via\": \"%s\", \"lost\": %d, \"finished_after_ms\": %lld}\n",
               open_error.c_str(), report.finished, report.outcome, report.via, report.lost,
               report.first_finished < 0
                   ? -1
                   : (report.first_finished - report.play_returned) / 1000);
  std::fclose(out);
  return 0;
}
