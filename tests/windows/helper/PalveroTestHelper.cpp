// Drives PalveroAudioPlayer.exe from the Windows side for the Wine tests:
// starts it with an exact raw command line (so the player's own splitter
// meets the real GetCommandLineW), watches its hidden main window and its
// error boxes, answers the boxes with OK, optionally asks the main window
// to close, and reports what it saw as one line of JSON on stdout.
//
// Usage: palvero_test_helper.exe --exe PATH --line-hex HEX
//          [--cwd DIR] [--show N] [--close-after-ms N] [--lock PATH]
//          [--close-when-exists PATH] [--timeout-ms N] [--std-handles 1]
//        palvero_test_helper.exe --mci-error-texts FIRST LAST
// --line-hex is the raw command line as UTF-8 in hex, which survives any
// quoting between the test driver, Wine and this helper untouched.
// --close-when-exists asks the window to close once PATH exists: the test
// driver makes it when it has heard the play begin.
// --std-handles 1 hands the player the helper's own standard handles
// (STARTF_USESTDHANDLES), as a host that reads the player's report line
// does: without them Wine 10, like Windows, gives a GUI program none, where
// Wine 8 gave it the helper's.
#include <windows.h>

#include <mmsystem.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Microseconds.h"

namespace {

const wchar_t kMainClass[] = L"TPalveroMP3Player";
const wchar_t kMainCaption[] = L"PalveroMP3Player";
const wchar_t kBoxClass[] = L"#32770";
const wchar_t kBoxCaption[] = L"Palvero MP3 Player";
// The static control that holds a message box's text.
constexpr int kBoxTextId = 0xFFFF;

struct Options {
  std::wstring exe, line, cwd, lock, close_when_exists;
  int show = -1;  // no STARTF_USESHOWWINDOW
  bool std_handles = false;
  long close_after_ms = -1;
  long timeout_ms = 60000;
};

struct Box {
  std::wstring text;
  std::vector<std::wstring> buttons;
  bool icon_shown = false;
};

struct Report {
  bool started = false;
  DWORD start_error = 0;
  bool timed_out = false;
  DWORD exit_code = 0;
  long elapsed_ms = 0;
  bool window_found = false;
  bool window_visible = false;
  bool window_toolwindow = false;
  long close_sent_ms = -1;
  // From NowMicroseconds (Microseconds.h): the benchmark sets these
  // against its recording.
  long long started_us = -1, close_sent_us = -1, exited_us = -1;
  long long cpu_us = -1;  // the player's user and kernel time
  std::vector<Box> boxes;
};

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(),
                                       static_cast<int>(text.size()), nullptr,
                                       0, nullptr, nullptr);
  std::string result(size, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                      result.data(), size, nullptr, nullptr);
  return result;
}

std::wstring FromHexUtf8(const std::wstring& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(
        std::wcstoul(hex.substr(i, 2).c_str(), nullptr, 16)));
  if (bytes.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, bytes.data(),
                                       static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring result(size, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()),
                      result.data(), size);
  return result;
}

std::string Json(const std::wstring& text) {
  std::string out = "\"";
  for (unsigned char c : Utf8(text)) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

const char* Json(bool value) { return value ? "true" : "false"; }

bool ParseOptions(int argc, wchar_t** argv, Options& options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::wstring name = argv[i], value = argv[i + 1];
    if (name == L"--exe") options.exe = value;
    else if (name == L"--line-hex") options.line = FromHexUtf8(value);
    else if (name == L"--cwd") options.cwd = value;
    else if (name == L"--lock") options.lock = value;
    else if (name == L"--close-when-exists") options.close_when_exists = value;
    else if (name == L"--show") options.show = std::wcstol(value.c_str(), nullptr, 10);
    else if (name == L"--close-after-ms") options.close_after_ms = std::wcstol(value.c_str(), nullptr, 10);
    else if (name == L"--timeout-ms") options.timeout_ms = std::wcstol(value.c_str(), nullptr, 10);
    else if (name == L"--std-handles") options.std_handles = value == L"1";
    else return false;
  }
  return !options.exe.empty();
}

// A window of the given class and caption that belongs to `process_id`.
HWND FindProcessWindow(const wchar_t* class_name, const wchar_t* caption,
                       DWORD process_id) {
  HWND window = nullptr;
  while ((window = FindWindowExW(nullptr, window, class_name, caption))) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == process_id) return window;
  }
  return nullptr;
}

std::wstring WindowText(HWND window) {
  wchar_t text[1024] = {};
  GetWindowTextW(window, text, 1024);
  return text;
}

BOOL CALLBACK CollectButton(HWND child, LPARAM boxes) {
  wchar_t class_name[64] = {};
  GetClassNameW(child, class_name, 64);
  if (lstrcmpiW(class_name, L"Button") == 0 && IsWindowVisible(child))
    reinterpret_cast<Box*>(boxes)->buttons.push_back(WindowText(child));
  return TRUE;
}

// Which icon a box shows cannot be read from outside under Wine: icon
// handles are private to the process that loaded them. So only its presence
// is seen here; the test driver checks the box's style separately.
BOOL CALLBACK FindIcon(HWND child, LPARAM box) {
  DWORD_PTR icon = 0;
  if (SendMessageTimeoutW(child, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, 2000, &icon) &&
      icon != 0)
    reinterpret_cast<Box*>(box)->icon_shown = true;
  return TRUE;
}

Box ReadAndAnswerBox(HWND window) {
  Box box;
  wchar_t text[1024] = {};
  GetDlgItemTextW(window, kBoxTextId, text, 1024);
  box.text = text;
  EnumChildWindows(window, CollectButton, reinterpret_cast<LPARAM>(&box));
  EnumChildWindows(window, FindIcon, reinterpret_cast<LPARAM>(&box));
  PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(window, IDOK)));
  return box;
}

bool CloseIsDue(const Options& options, const Report& report) {
  if (options.close_after_ms >= 0 && report.elapsed_ms >= options.close_after_ms)
    return true;
  return !options.close_when_exists.empty() &&
         GetFileAttributesW(options.close_when_exists.c_str()) != INVALID_FILE_ATTRIBUTES;
}

long long Ticks(const FILETIME& time) {
  return static_cast<long long>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

void Watch(const Options& options, const PROCESS_INFORMATION& process,
           Report& report) {
  const DWORD started = GetTickCount();
  HWND answered_box = nullptr;
  for (;;) {
    const DWORD waited = WaitForSingleObject(process.hProcess, 10);
    report.elapsed_ms = static_cast<long>(GetTickCount() - started);
    if (waited == WAIT_OBJECT_0) {
      report.exited_us = NowMicroseconds();
      break;
    }
    if (report.elapsed_ms > options.timeout_ms) {
      report.timed_out = true;
      TerminateProcess(process.hProcess, 255);
      WaitForSingleObject(process.hProcess, 5000);
      break;
    }
    if (HWND main = FindProcessWindow(kMainClass, kMainCaption, process.dwProcessId)) {
      // The style is read at first sight: later the window may be going
      // away between FindWindow and the query.
      if (!report.window_found)
        report.window_toolwindow =
            (GetWindowLongPtrW(main, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) != 0;
      report.window_found = true;
      report.window_visible = report.window_visible || IsWindowVisible(main);
      if (report.close_sent_ms < 0 && CloseIsDue(options, report)) {
        report.close_sent_us = NowMicroseconds();
        PostMessageW(main, WM_CLOSE, 0, 0);
        report.close_sent_ms = report.elapsed_ms;
      }
    }
    HWND box = FindProcessWindow(kBoxClass, kBoxCaption, process.dwProcessId);
    // The same box may still be there while it handles our OK.
    if (box && box != answered_box && GetDlgItem(box, kBoxTextId)) {
      report.boxes.push_back(ReadAndAnswerBox(box));
      answered_box = box;
    }
  }
  GetExitCodeProcess(process.hProcess, &report.exit_code);
  FILETIME created, exited, kernel, user;
  if (GetProcessTimes(process.hProcess, &created, &exited, &kernel, &user))
    report.cpu_us = (Ticks(kernel) + Ticks(user)) / 10;
}

void Print(const Report& report) {
  std::string out = "{";
  out += "\"started\": " + std::string(Json(report.started));
  out += ", \"start_error\": " + std::to_string(report.start_error);
  out += ", \"timed_out\": " + std::string(Json(report.timed_out));
  out += ", \"exit_code\": " + std::to_string(report.exit_code);
  out += ", \"elapsed_ms\": " + std::to_string(report.elapsed_ms);
  out += ", \"window_found\": " + std::string(Json(report.window_found));
  out += ", \"window_visible\": " + std::string(Json(report.window_visible));
  out += ", \"window_toolwindow\": " + std::string(Json(report.window_toolwindow));
  out += ", \"close_sent_ms\": " + std::to_string(report.close_sent_ms);
  out += ", \"started_us\": " + std::to_string(report.started_us);
  out += ", \"close_sent_us\": " + std::to_string(report.close_sent_us);
  out += ", \"exited_us\": " + std::to_string(report.exited_us);
  out += ", \"cpu_us\": " + std::to_string(report.cpu_us);
  out += ", \"boxes\": [";
  for (size_t i = 0; i < report.boxes.size(); ++i) {
    const Box& box = report.boxes[i];
    out += i ? ", " : "";
    out += "{\"text\": " + Json(box.text) + ", \"icon_shown\": " +
           Json(box.icon_shown) + ", \"buttons\": [";
    for (size_t b = 0; b < box.buttons.size(); ++b)
      out += (b ? ", " : "") + Json(box.buttons[b]);
    out += "]}";
  }
  out += "]}\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

// The oracle for the player's open-error texts: the same API in the same
// prefix and locale, for every code from `first` to `last` that has a text.
int PrintMciErrorTexts(const wchar_t* first, const wchar_t* last) {
  std::string out = "{\"texts\": {";
  const unsigned long from = std::wcstoul(first, nullptr, 10);
  const unsigned long to = std::wcstoul(last, nullptr, 10);
  for (unsigned long code = from; code <= to; ++code) {
    wchar_t text[MAXERRORLENGTH] = {};
    if (!mciGetErrorStringW(code, text, MAXERRORLENGTH) || !text[0]) continue;
    if (out.back() != '{') out += ", ";
    out += "\"" + std::to_string(code) + "\": " + Json(std::wstring(text));
  }
  out += "}}\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

int wmain(int argc, wchar_t** argv) {
  if (argc == 4 && std::wstring(argv[1]) == L"--mci-error-texts")
    return PrintMciErrorTexts(argv[2], argv[3]);
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fputs("usage: palvero_test_helper --exe PATH --line-hex HEX [...]\n", stderr);
    return 2;
  }
  // Held without sharing for the whole run: the player must still find it.
  HANDLE lock = INVALID_HANDLE_VALUE;
  if (!options.lock.empty())
    lock = CreateFileW(options.lock.c_str(), GENERIC_READ, 0, nullptr,
                       OPEN_EXISTING, 0, nullptr);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (options.show >= 0) {
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = static_cast<WORD>(options.show);
  }
  if (options.std_handles) {
    startup.dwFlags |= STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  }
  std::wstring line = options.line;
  line.push_back(L'\0');
  PROCESS_INFORMATION process{};
  Report report;
  report.started_us = NowMicroseconds();
  report.started = CreateProcessW(
      options.exe.c_str(), line.data(), nullptr, nullptr, options.std_handles, 0, nullptr,
      options.cwd.empty() ? nullptr : options.cwd.c_str(), &startup, &process);
  if (report.started) {
    Watch(options, process, report);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  } else {
    report.start_error = GetLastError();
  }
  if (lock != INVALID_HANDLE_VALUE) CloseHandle(lock);
  Print(report);
  return 0;
}
