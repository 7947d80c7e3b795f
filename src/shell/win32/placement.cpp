#include "shell/win32/placement.hpp"

namespace zanfo::shell::win32 {

namespace {

// GetWindowPlacement and SetWindowPlacement speak workspace coordinates: screen coordinates
// less the primary monitor's taskbar when it is at the top or on the left.
POINT workspace_offset() {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  HMONITOR primary = ::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  if (!::GetMonitorInfoW(primary, &info)) return {0, 0};
  return {info.rcWork.left - info.rcMonitor.left, info.rcWork.top - info.rcMonitor.top};
}

// The frame's size for a client area, with the window's own styles and menu bar.
SIZE frame_size(HWND hwnd, int client_width, int client_height) {
  RECT r{0, 0, client_width, client_height};
  ::AdjustWindowRectEx(&r, static_cast<DWORD>(::GetWindowLongPtrW(hwnd, GWL_STYLE)),
                       ::GetMenu(hwnd) != nullptr,
                       static_cast<DWORD>(::GetWindowLongPtrW(hwnd, GWL_EXSTYLE)));
  return {r.right - r.left, r.bottom - r.top};
}

}  // namespace

std::vector<Rect> work_areas() {
  std::vector<Rect> areas;
  ::EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR monitor, HDC, LPRECT, LPARAM param) -> BOOL {
        MONITORINFO info{};
        info.cbSize = sizeof info;
        if (::GetMonitorInfoW(monitor, &info)) {
          const RECT& r = info.rcWork;
          reinterpret_cast<std::vector<Rect>*>(param)->push_back(
              {r.left, r.top, r.right - r.left, r.bottom - r.top});
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&areas));
  return areas;
}

Placement read_placement(HWND hwnd) {
  WINDOWPLACEMENT wp{};
  wp.length = sizeof wp;
  Placement p;
  if (!::GetWindowPlacement(hwnd, &wp)) return p;
  const POINT offset = workspace_offset();
  const RECT& normal = wp.rcNormalPosition;
  const SIZE frame = frame_size(hwnd, 0, 0);
  p.x = normal.left + offset.x;
  p.y = normal.top + offset.y;
  p.width = (normal.right - normal.left) - frame.cx;
  p.height = (normal.bottom - normal.top) - frame.cy;
  p.prev_x = p.x;
  p.prev_y = p.y;
  // A minimised window comes back as it was before: maximised or not.
  p.maximized = wp.showCmd == SW_SHOWMAXIMIZED ||
                (wp.showCmd == SW_SHOWMINIMIZED && (wp.flags & WPF_RESTORETOMAXIMIZED));
  p.visible = ::IsWindowVisible(hwnd) != FALSE;
  // Windows has no undecorated or full-screen state of the window itself here.
  p.decorated = true;
  p.fullscreen = false;
  p.has_position = true;
  return p;
}

int apply_placement(HWND hwnd, const Placement& saved, const std::vector<Rect>& areas) {
  const int show = saved.maximized || saved.fullscreen ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
  const SIZE frame = frame_size(hwnd, saved.width, saved.height);
  if (!saved.has_position) {
    ::SetWindowPos(hwnd, nullptr, 0, 0, frame.cx, frame.cy,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return show;
  }
  // A maximised window's record keeps its place before maximising: that must be on screen too.
  const int x = saved.maximized || saved.fullscreen ? saved.prev_x : saved.x;
  const int y = saved.maximized || saved.fullscreen ? saved.prev_y : saved.y;
  const Rect placed = fit_on_screen({x, y, frame.cx, frame.cy}, areas);
  const POINT offset = workspace_offset();
  WINDOWPLACEMENT wp{};
  wp.length = sizeof wp;
  // Hidden still: only the rectangle is set now, the state comes with the first show.
  wp.showCmd = SW_HIDE;
  wp.rcNormalPosition = {placed.x - offset.x, placed.y - offset.y,
                         placed.x - offset.x + placed.width, placed.y - offset.y + placed.height};
  ::SetWindowPlacement(hwnd, &wp);
  return show;
}

}  // namespace zanfo::shell::win32
