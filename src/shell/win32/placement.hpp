// A window's placement between Win32 and the placement store: read with GetWindowPlacement,
// put back with SetWindowPlacement before the first show, and kept on a monitor that is really
// there.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <vector>

#include "shell/placement_store.hpp"
#include "shell/screen_fit.hpp"

namespace zanfo::shell::win32 {

// The work areas of the monitors Windows reports, in screen coordinates.
std::vector<Rect> work_areas();

// The window's placement as the store keeps it: the restored (normal) frame's position in
// screen coordinates, the client size, and whether it is maximised. Valid in any state,
// minimised and maximised included, since Windows keeps the normal rectangle.
Placement read_placement(HWND hwnd);

// Puts a saved placement on a window that is not shown yet, brought onto `areas` when it lies
// off every one; returns the show command of the window's first show. A record without a
// position (written where windows have none) keeps the system's position and its own size.
int apply_placement(HWND hwnd, const Placement& saved, const std::vector<Rect>& areas);

}  // namespace zanfo::shell::win32
