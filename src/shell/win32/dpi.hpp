// Scaling on monitors of any DPI. The program's manifest declares no DPI awareness (its
// resources are fixed as they are), so without this Windows would draw the windows at 96 DPI
// and stretch them on a scaled monitor: blurred text in the web view. Per-monitor (v2) awareness,
// set at run time before the first window, lets each window and its web view render at the DPI
// of the monitor it is on, and follow it when it moves (WM_DPICHANGED).
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace zanfo::shell::win32 {

enum class DpiAwareness {
  per_monitor_v2,  // set now
  unavailable,     // Windows older than 10 (1703) has no such call: the system scales
  refused,         // the call is there and said no (already set, for instance)
};

// Makes the process per-monitor (v2) DPI aware. Call before any window exists.
DpiAwareness make_dpi_aware();

// The window's DPI (96 where Windows cannot say, as on systems without GetDpiForWindow).
UINT window_dpi(HWND window);

// Logical pixels (as at 96 DPI) in the window's physical pixels, rounded to the nearest.
int to_physical(HWND window, int logical);

}  // namespace zanfo::shell::win32
