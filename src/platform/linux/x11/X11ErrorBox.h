// The error report on an X display: a small modal box with an error mark,
// the text and an OK button. Return, Escape, a click on OK or the window
// manager's close dismiss it. The text is also published in the property
// _PALVERO_MESSAGE (UTF8_STRING) so that a program can read what it says.
#pragma once

#include <functional>
#include <string>

// Returns false at once when there is no display to show the box on.
// Otherwise returns when the box has been dismissed, when `interruptFd`
// becomes readable (a close request), or when the X server goes away.
// While the box waits, `windowFd` (the hidden main window's connection, or
// -1) is still served: when it becomes readable `windowCloseRequested` runs,
// and the box goes when it says a close request has come.
bool ShowX11ErrorBox(const std::string& caption, const std::string& text,
                     int interruptFd, int windowFd = -1,
                     const std::function<bool()>& windowCloseRequested = {});
