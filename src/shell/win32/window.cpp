#include "shell/win32/window.hpp"

#include <utility>

#include "platform/win32_text.hpp"
#include "shell/win32/dpi.hpp"
#include "shell/win32/placement.hpp"

namespace zanfo::shell::win32 {

namespace {

constexpr wchar_t class_name[] = L"ZanfoWindow";
// Placement is handed over this long after the last move or resize, not on every step.
constexpr UINT placement_timer = 1;
constexpr UINT placement_delay_ms = 400;
// The splash's background: what the window shows before and between pages, never white.
constexpr COLORREF background = RGB(0x0B, 0x0F, 0x17);

}  // namespace

bool register_frame_class() {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = &Frame::procedure;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = ::CreateSolidBrush(background);
    // The application's icon group from the program's resources (the predefined number).
    wc.hIcon = static_cast<HICON>(::LoadImageW(wc.hInstance, MAKEINTRESOURCEW(32512), IMAGE_ICON, 0,
                                               0, LR_DEFAULTSIZE | LR_SHARED));
    wc.hIconSm = static_cast<HICON>(::LoadImageW(wc.hInstance, MAKEINTRESOURCEW(32512), IMAGE_ICON,
                                                 ::GetSystemMetrics(SM_CXSMICON),
                                                 ::GetSystemMetrics(SM_CYSMICON), LR_SHARED));
    wc.lpszClassName = class_name;
    return ::RegisterClassExW(&wc) != 0;
  }();
  return registered;
}

namespace {

SIZE frame_for_client(int width, int height, DWORD style, bool menu) {
  RECT r{0, 0, width, height};
  ::AdjustWindowRectEx(&r, style, menu, 0);
  return {r.right - r.left, r.bottom - r.top};
}

}  // namespace

std::shared_ptr<Frame> Frame::create(const FrameOptions& options, HMENU menu, FrameHost& host) {
  if (!register_frame_class()) {
    if (menu) ::DestroyMenu(menu);
    return nullptr;
  }
  std::shared_ptr<Frame> frame(new Frame(options, host));
  constexpr DWORD style = WS_OVERLAPPEDWINDOW;
  const SIZE size = frame_for_client(options.width, options.height, style, menu != nullptr);
  // No WS_VISIBLE: the window is placed before anyone sees it.
  HWND hwnd = ::CreateWindowExW(0, class_name, platform::win32::widen(options.title).c_str(), style,
                                CW_USEDEFAULT, CW_USEDEFAULT, size.cx, size.cy, nullptr, menu,
                                ::GetModuleHandleW(nullptr), frame.get());
  if (!hwnd) {
    if (menu) ::DestroyMenu(menu);
    return nullptr;
  }
  // The sizes asked for are logical pixels: on a scaled monitor the window grows with it.
  if (window_dpi(hwnd) != USER_DEFAULT_SCREEN_DPI) {
    const SIZE scaled = frame_for_client(to_physical(hwnd, options.width),
                                         to_physical(hwnd, options.height), style, menu != nullptr);
    ::SetWindowPos(hwnd, nullptr, 0, 0, scaled.cx, scaled.cy,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  return frame;
}

Frame::~Frame() {
  if (hwnd_) {
    ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    ::DestroyWindow(hwnd_);
  }
}

void Frame::restore(const Placement& saved) {
  if (!hwnd_ || shown_) return;
  first_show_ = apply_placement(hwnd_, saved, work_areas());
}

void Frame::show() {
  if (!hwnd_) return;
  ::ShowWindow(hwnd_, shown_ ? SW_SHOW : first_show_);
  shown_ = true;
  ::UpdateWindow(hwnd_);
}

void Frame::close() {
  if (hwnd_) ::PostMessageW(hwnd_, WM_CLOSE, 0, 0);
}

void Frame::focus() {
  if (!hwnd_) return;
  ::SetForegroundWindow(hwnd_);
  // Windows may refuse the foreground to a process the user is not working with: the taskbar
  // button then asks for attention instead.
  if (::GetForegroundWindow() != hwnd_) {
    FLASHWINFO flash{sizeof flash, hwnd_, FLASHW_TRAY | FLASHW_TIMERNOFG, 0, 0};
    ::FlashWindowEx(&flash);
  }
}

void Frame::unminimize() {
  if (hwnd_ && ::IsIconic(hwnd_)) ::ShowWindow(hwnd_, SW_RESTORE);
}

bool Frame::has_focus() const {
  return hwnd_ && ::GetForegroundWindow() == hwnd_;
}

void Frame::set_content(FrameContent* content) {
  content_ = content;
  RECT client{};
  if (content_ && hwnd_ && ::GetClientRect(hwnd_, &client)) content_->frame_resized(client);
}

std::optional<Placement> Frame::placement() const {
  if (!hwnd_ || !shown_) return std::nullopt;
  return read_placement(hwnd_);
}

LRESULT CALLBACK Frame::procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* frame = static_cast<Frame*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    frame->hwnd_ = hwnd;
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(frame));
  }
  auto* frame = reinterpret_cast<Frame*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!frame) return ::DefWindowProcW(hwnd, message, wparam, lparam);
  return frame->handle(message, wparam, lparam);
}

LRESULT Frame::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND:
      // Menu items (HIWORD 0) and accelerators (HIWORD 1) alike.
      if (lparam == 0) {
        host_.frame_command(*this, LOWORD(wparam));
        return 0;
      }
      break;
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      const SIZE min = frame_for_client(
          to_physical(hwnd_, options_.min_width), to_physical(hwnd_, options_.min_height),
          static_cast<DWORD>(::GetWindowLongPtrW(hwnd_, GWL_STYLE)), ::GetMenu(hwnd_) != nullptr);
      info->ptMinTrackSize = {min.cx, min.cy};
      return 0;
    }
    case WM_SIZE:
      if (content_) {
        RECT client{};
        if (::GetClientRect(hwnd_, &client)) content_->frame_resized(client);
      }
      [[fallthrough]];
    case WM_EXITSIZEMOVE:
      if (shown_) ::SetTimer(hwnd_, placement_timer, placement_delay_ms, nullptr);
      break;
    case WM_DPICHANGED: {
      // Moved to a monitor of another scale: the size and place Windows proposes keep the
      // window's logical size.
      const auto* proposed = reinterpret_cast<const RECT*>(lparam);
      ::SetWindowPos(hwnd_, nullptr, proposed->left, proposed->top,
                     proposed->right - proposed->left, proposed->bottom - proposed->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SETFOCUS:
      // The keyboard goes on to the page.
      if (content_) content_->frame_focused();
      return 0;
    case WM_DESTROY:
      if (content_) {
        auto* content = content_;
        content_ = nullptr;
        content->frame_destroying();
      }
      break;
    case WM_TIMER:
      if (wparam == placement_timer) {
        ::KillTimer(hwnd_, placement_timer);
        host_.frame_placement_changed(*this);
        return 0;
      }
      break;
    case WM_CLOSE:
      // Still on screen here: the last chance to read where the window is.
      ::KillTimer(hwnd_, placement_timer);
      if (shown_) host_.frame_placement_changed(*this);
      ::DestroyWindow(hwnd_);
      return 0;
    case WM_NCDESTROY: {
      ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
      hwnd_ = nullptr;
      host_.frame_destroyed(*this);
      return 0;
    }
    default:
      break;
  }
  return ::DefWindowProcW(hwnd_, message, wparam, lparam);
}

}  // namespace zanfo::shell::win32
