#include "platform/windows/WindowsFileExists.h"

#include <windows.h>

namespace {

bool IsDirectory(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsLink(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// A link's own attributes say nothing about what it leads to; opening it
// follows it. A target that another process holds without sharing still
// exists, so a sharing violation counts as found.
bool LinkLeadsToFile(const String& path) {
  HANDLE target = CreateFileW(
      path.c_str(), GENERIC_READ,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (target == INVALID_HANDLE_VALUE)
    return GetLastError() == ERROR_SHARING_VIOLATION;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool is_file = GetFileInformationByHandle(target, &info) &&
                       !IsDirectory(info.dwFileAttributes);
  CloseHandle(target);
  return is_file;
}

bool EntryIsFile(const String& path, DWORD attributes) {
  if (IsLink(attributes)) return LinkLeadsToFile(path);
  return !IsDirectory(attributes);
}

// Some files refuse even an attribute query (a paging file, a file locked by
// a backup tool); the directory listing still shows them. Wildcards would
// make the listing match other names, so such a path is not looked up.
bool ListedAsFile(const String& path) {
  if (path.find_first_of(L"*?") != String::npos) return false;
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW(path.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return EntryIsFile(path, found.dwFileAttributes);
}

}  // namespace

bool WindowsFileExists(const String& path) {
  if (path.empty()) return false;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) return EntryIsFile(path, attributes);
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE:
      return false;
    default:
      return ListedAsFile(path);
  }
}
