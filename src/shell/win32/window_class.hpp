// The program's plain window classes: the message and hidden windows (the UI queue, the
// notification icon's window, the single instance's window) need nothing but their procedure.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace zanfo::shell::win32 {

// Registers a class of this module with `procedure` and nothing else; true once it exists,
// registered now or by an earlier call.
inline bool register_plain_class(const wchar_t* name, WNDPROC procedure) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = procedure;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = name;
  return ::RegisterClassExW(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace zanfo::shell::win32
