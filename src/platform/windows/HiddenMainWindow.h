// The application's main window. It is never shown: it exists so that a
// host can find the running player by class and caption and ask it to
// close.
#pragma once

#include <windows.h>

#include "app/Platform.h"

class HiddenMainWindow {
 public:
  explicit HiddenMainWindow(const TMainWindowParams& params);
  ~HiddenMainWindow();
  HiddenMainWindow(const HiddenMainWindow&) = delete;
  HiddenMainWindow& operator=(const HiddenMainWindow&) = delete;

  HWND Handle() const { return handle_; }

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam,
                                     LPARAM lparam);
  String class_name_;
  HWND handle_ = nullptr;
};
