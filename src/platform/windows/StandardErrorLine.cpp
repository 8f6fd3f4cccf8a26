#include "platform/windows/StandardErrorLine.h"

#include <windows.h>

#include <string>

namespace {

// Long enough for any reader that is there at all.
constexpr DWORD kWriteDeadlineMs = 1000;
// A write that has been cancelled returns at once; this only bounds the
// wait for its thread to see that.
constexpr DWORD kCancelledWriteEndMs = 100;

struct PendingWrite {
  HANDLE target;
  String text;  // the line and its line break
  bool console;
};

std::string Utf8(const String& text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), length, bytes.data(), size, nullptr, nullptr);
  return bytes;
}

DWORD WINAPI WriteAll(void* parameter) {
  const auto* pending = static_cast<const PendingWrite*>(parameter);
  DWORD written = 0;
  // A console takes text as text: UTF-8 bytes through WriteFile would come
  // out in the console's code page, as mojibake. Anything else (a pipe, a
  // file) gets UTF-8.
  if (pending->console) {
    WriteConsoleW(pending->target, pending->text.data(),
                  static_cast<DWORD>(pending->text.size()), &written, nullptr);
  } else {
    const std::string bytes = Utf8(pending->text);
    WriteFile(pending->target, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
              nullptr);
  }
  return 0;
}

bool IsConsole(HANDLE target) {
  DWORD mode = 0;
  return GetConsoleMode(target, &mode) != 0;
}

}  // namespace

void WriteStandardErrorLine(const String& line) {
  const HANDLE target = GetStdHandle(STD_ERROR_HANDLE);
  if (target == nullptr || target == INVALID_HANDLE_VALUE) return;
  auto* pending = new PendingWrite{target, line + L"\r\n", IsConsole(target)};
  const HANDLE writer = CreateThread(nullptr, 0, WriteAll, pending, 0, nullptr);
  // Without a thread there is no write that could be given up: no line.
  if (writer == nullptr) {
    delete pending;
    return;
  }
  bool finished = WaitForSingleObject(writer, kWriteDeadlineMs) == WAIT_OBJECT_0;
  // A write that nobody takes is cancelled, so that its thread ends now
  // rather than be cut off by the process's end in the middle of a call.
  if (!finished && CancelSynchronousIo(writer))
    finished = WaitForSingleObject(writer, kCancelledWriteEndMs) == WAIT_OBJECT_0;
  CloseHandle(writer);
  // A write that could not be cancelled keeps its text until the process
  // ends.
  if (finished) delete pending;
}
