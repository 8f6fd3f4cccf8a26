#include "platform/windows/MciElementName.h"

#include <windows.h>

namespace {

// Whether every character of `text` comes back unchanged from the ANSI code
// page: no best-fit substitute, no default character.
bool SurvivesAnsiCodePage(const String& text) {
  if (text.empty() || GetACP() == CP_UTF8) return true;
  const int length = static_cast<int>(text.size());
  // Without WC_NO_BEST_FIT_CHARS a Cyrillic or Greek letter may turn into a
  // look-alike Latin one, which names another file or none.
  BOOL used_default = FALSE;
  const int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), length,
                                       nullptr, 0, nullptr, &used_default);
  if (size <= 0 || used_default) return false;
  std::string ansi(size, '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), length, ansi.data(), size,
                      nullptr, &used_default);
  if (used_default) return false;
  const int back_size = MultiByteToWideChar(CP_ACP, 0, ansi.data(), size, nullptr, 0);
  String back(back_size, L'\0');
  MultiByteToWideChar(CP_ACP, 0, ansi.data(), size, back.data(), back_size);
  return back == text;
}

// The extension of a file name, without its dot; empty if it has none.
String ExtensionOf(const String& path) {
  const size_t name_start = path.find_last_of(L"\\/:") + 1;  // npos + 1 is 0
  const size_t dot = path.rfind(L'.');
  if (dot == String::npos || dot < name_start) return {};
  return path.substr(dot + 1);
}

// The device MCI's extension table names for `extension`; empty if none.
String MciDeviceForExtension(const String& extension) {
  if (extension.empty()) return {};
  wchar_t device[64] = {};
  DWORD size = sizeof device;
  const LSTATUS status =
      RegGetValueW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows NT\\CurrentVersion\\MCI Extensions",
                   extension.c_str(), RRF_RT_REG_SZ, nullptr, device, &size);
  return status == ERROR_SUCCESS ? String(device) : String();
}

}  // namespace

String MciElementName(const String& path) {
  if (SurvivesAnsiCodePage(path)) return path;
  const DWORD size = GetShortPathNameW(path.c_str(), nullptr, 0);
  if (size == 0) return path;
  String short_name(size, L'\0');
  const DWORD length = GetShortPathNameW(path.c_str(), short_name.data(), size);
  if (length == 0 || length >= size) return path;
  short_name.resize(length);
  // With 8.3 names turned off the "short" name is the long one again.
  return SurvivesAnsiCodePage(short_name) ? short_name : path;
}

MciElement MciElementFor(const String& path) {
  const String name = MciElementName(path);
  const String extension = ExtensionOf(path);
  if (name == path || CompareStringOrdinal(extension.c_str(), -1, ExtensionOf(name).c_str(), -1,
                                           TRUE) == CSTR_EQUAL)
    return {name, {}};
  const String device = MciDeviceForExtension(extension);
  if (device.empty()) return {path, {}};
  return {name, device};
}
