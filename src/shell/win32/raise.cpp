/*
 * Brings a window forward, restoring it first if minimised, and falls back to flashing its taskbar
 * button.
 */
#include "shell/win32/raise.hpp"

namespace zanfo::shell::win32 {

Raised raise_window(HWND window) {
  if (!window || !::IsWindow(window)) return Raised::not_a_window;
  if (::IsIconic(window)) ::ShowWindow(window, SW_RESTORE);
  ::SetForegroundWindow(window);
  // The outcome is read from the actual foreground window.
  if (::GetForegroundWindow() == window) return Raised::foreground;
  FLASHWINFO flash{};
  flash.cbSize = sizeof flash;
  flash.hwnd = window;
  flash.dwFlags = FLASHW_TRAY | FLASHW_TIMERNOFG;
  ::FlashWindowEx(&flash);
  return Raised::flashing;
}

}  // namespace zanfo::shell::win32
