// The error report on an X display: a small modal box with an error mark,
// the text and an OK button. Return, Escape, a click on OK or the window
// manager's close dismiss it; a key that was already down when the box
// appeared does nothing until it has been let go. The text is also published in the property
// _PALVERO_MESSAGE (UTF8_STRING) so that a program can read what it says.
#pragma once

#include <functional>
#include <string>

#include "platform/linux/process/EventLoop.h"

// Returns false at once when there is no display to show the box on.
// Otherwise runs `loop` (nested) until the box has been dismissed, the X
// server has gone away, or the loop has been asked to quit (a close request
// taken by one of its other watches), and returns whether the box came up
// on the way: when it did not, nobody has seen the report.
//
// Waits: connecting and setting the box up wait for the X server's answers
// with no deadline of their own (Xlib has none); `onShown` is called once
// that is over, when the box is on the screen and only the user's answer
// is awaited, so that the caller can bound the set-up. From then on the box
// makes no round trip: it waits in `loop`, and nothing it sends can block
// a server that reads. Taking the box away waits for nothing either (its
// requests are only queued, the connection is shut, and the server removes
// the box with it).
bool ShowX11ErrorBox(const std::string& caption, const std::string& text, EventLoop& loop,
                     const std::function<void()>& onShown);
