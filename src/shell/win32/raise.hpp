// Bringing a window to the front when the user asked for it from outside the window (a second
// launch, a click on a notification).
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace zanfo::shell::win32 {

enum class Raised {
  foreground,  // the window is the foreground window now
  flashing,    // Windows kept the foreground elsewhere: the taskbar button flashes instead
  not_a_window,
};

// Restores the window if it is minimised and asks for the foreground. Windows gives it only to
// a process the user is working with, or one such a process allowed (a second launch does, with
// AllowSetForegroundWindow); otherwise the taskbar button flashes until the user comes to the
// window: the Windows form of "demanding attention".
Raised raise_window(HWND window);

}  // namespace zanfo::shell::win32
