#include "platform/windows/HiddenMainWindow.h"

HiddenMainWindow::HiddenMainWindow(const TMainWindowParams& params)
    : class_name_(params.ClassName) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = instance;
  window_class.lpszClassName = class_name_.c_str();
  RegisterClassW(&window_class);
  // WS_POPUP has no frame, so the client size is the window size. Without
  // WS_VISIBLE and without any ShowWindow call the show command that the
  // host put into STARTUPINFO is never applied; WS_EX_TOOLWINDOW keeps the
  // window off the taskbar should anything ever show it. If creation fails
  // the player still plays; it only cannot be asked to close.
  handle_ = CreateWindowExW(WS_EX_TOOLWINDOW, class_name_.c_str(),
                            params.Caption.c_str(), WS_POPUP, params.Left,
                            params.Top, params.ClientWidth,
                            params.ClientHeight, nullptr, nullptr, instance,
                            nullptr);
}

HiddenMainWindow::~HiddenMainWindow() {
  if (handle_) DestroyWindow(handle_);
  UnregisterClassW(class_name_.c_str(), GetModuleHandleW(nullptr));
}

LRESULT CALLBACK HiddenMainWindow::WindowProc(HWND window, UINT message,
                                              WPARAM wparam, LPARAM lparam) {
  if (message == WM_CLOSE) {
    // A close request ends the program like the quit request; the window
    // and the form go when the application object is released.
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}
