// The application's main window. It is never shown: it exists so that a
// host can find the running player by class and caption and ask it to
// close.
#pragma once

#include <windows.h>

#include "app/Platform.h"

class THiddenMainWindow {
 public:
  explicit THiddenMainWindow(const TMainWindowParams& params);
  ~THiddenMainWindow();
  THiddenMainWindow(const THiddenMainWindow&) = delete;
  THiddenMainWindow& operator=(const THiddenMainWindow&) = delete;

  HWND Handle() const { return handle_; }

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam,
                                     LPARAM lparam);
  String class_name_;
  HWND handle_ = nullptr;
};
