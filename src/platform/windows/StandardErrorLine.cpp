#include "platform/windows/StandardErrorLine.h"

#include <windows.h>

#include <string>

namespace {

// Long enough for any reader that is there at all.
constexpr DWORD kWriteDeadlineMs = 1000;

struct PendingWrite {
  HANDLE target;
  std::string bytes;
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
  WriteFile(pending->target, pending->bytes.data(), static_cast<DWORD>(pending->bytes.size()),
            &written, nullptr);
  return 0;
}

}  // namespace

void WriteStandardErrorLine(const String& line) {
  const HANDLE target = GetStdHandle(STD_ERROR_HANDLE);
  if (target == nullptr || target == INVALID_HANDLE_VALUE) return;
  auto* pending = new PendingWrite{target, Utf8(line) + "\r\n"};
  const HANDLE writer = CreateThread(nullptr, 0, WriteAll, pending, 0, nullptr);
  // Without a thread there is no write that could be given up: no line.
  if (writer == nullptr) {
    delete pending;
    return;
  }
  const bool finished = WaitForSingleObject(writer, kWriteDeadlineMs) == WAIT_OBJECT_0;
  CloseHandle(writer);
  // A write still waiting keeps its text until the process ends.
  if (finished) delete pending;
}
