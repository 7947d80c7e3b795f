/*
 * Switches the process to per-monitor scaling and converts logical lengths into a window's pixels,
 * finding the user32 functions by name so that a missing one gives a fallback.
 */
#include "shell/win32/dpi.hpp"

namespace zanfo::shell::win32 {

namespace {

// Looked up at run time: a program that imported these would not start on Windows that lacks
// them.
template <class Function>
Function user32_function(const char* name) {
  HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
  if (!user32) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(user32, name)));
}

}  // namespace

DpiAwareness make_dpi_aware() {
  using SetContext = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
  auto set = user32_function<SetContext>("SetProcessDpiAwarenessContext");
  if (!set) return DpiAwareness::unavailable;
  return set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) ? DpiAwareness::per_monitor_v2
                                                         : DpiAwareness::refused;
}

UINT window_dpi(HWND window) {
  using GetDpi = UINT(WINAPI*)(HWND);
  static const auto get = user32_function<GetDpi>("GetDpiForWindow");
  // A null window or a missing function gives 0, as GetDpiForWindow does for an invalid window;
  // each ends as 96.
  UINT dpi = get && window ? get(window) : 0;
  return dpi ? dpi : USER_DEFAULT_SCREEN_DPI;
}

int to_physical(HWND window, int logical) {
  // At 144 DPI, 10 logical pixels become 10 * 144 / 96 = 15.
  return ::MulDiv(logical, static_cast<int>(window_dpi(window)), USER_DEFAULT_SCREEN_DPI);
}

}  // namespace zanfo::shell::win32
