// Scaling and raising under Wine. Wine runs at 96 DPI (its default; the X server's size is not
// consulted), so only the awareness call itself and the 96 DPI arithmetic can be seen here; how
// windows look on a scaled monitor is for a real Windows (docs/windows-smoke.md).
#include <gtest/gtest.h>

#include "shell/win32/dpi.hpp"
#include "shell/win32/raise.hpp"

namespace zanfo::shell::win32 {
namespace {

TEST(Dpi, PerMonitorAwarenessIsSetOnceOrIsNotThere) {
  DpiAwareness first = make_dpi_aware();
  const DWORD error = ::GetLastError();
  // Wine has the call but not the v2 context (Wine 8 answers ERROR_INVALID_PARAMETER); Windows
  // 10 1703 and later have both, and earlier Windows has neither.
  EXPECT_TRUE(first == DpiAwareness::per_monitor_v2 || first == DpiAwareness::unavailable ||
              (first == DpiAwareness::refused && error == ERROR_INVALID_PARAMETER))
      << static_cast<int>(first) << " " << error;
  // Set once per process: asking again is refused, never an error for the program.
  if (first == DpiAwareness::per_monitor_v2) {
    EXPECT_EQ(make_dpi_aware(), DpiAwareness::refused);
  }
  HWND window = ::CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                                  nullptr, ::GetModuleHandleW(nullptr), nullptr);
  ASSERT_TRUE(window);
  EXPECT_EQ(window_dpi(window), 96u);
  EXPECT_EQ(window_dpi(nullptr), 96u);
  EXPECT_EQ(to_physical(window, 1280), 1280);
  ::DestroyWindow(window);
}

TEST(Raise, AMinimisedWindowComesBackAndIsForegroundOrFlashes) {
  HWND window = ::CreateWindowExW(0, L"STATIC", L"Zanfo", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                  300, 200, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
  ASSERT_TRUE(window);
  ::ShowWindow(window, SW_MINIMIZE);
  ASSERT_TRUE(::IsIconic(window));
  Raised raised = raise_window(window);
  EXPECT_FALSE(::IsIconic(window));
  // Windows may keep the foreground elsewhere; then the button flashes instead.
  EXPECT_TRUE(raised == Raised::foreground || raised == Raised::flashing);
  EXPECT_EQ(raised == Raised::foreground, ::GetForegroundWindow() == window);
  ::DestroyWindow(window);
  EXPECT_EQ(raise_window(window), Raised::not_a_window);
  EXPECT_EQ(raise_window(nullptr), Raised::not_a_window);
}

}  // namespace
}  // namespace zanfo::shell::win32
