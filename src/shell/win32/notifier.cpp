#include "shell/win32/notifier.hpp"

#include <shellapi.h>

#include <cwchar>
#include <utility>

#include "config.hpp"
#include "platform/win32_text.hpp"
#include "shell/win32/window_class.hpp"

namespace zanfo::shell::win32 {

namespace {

using platform::win32::widen;

constexpr wchar_t window_class[] = L"cloud.marvet.zanfo.notifier";
// The program's icon group in its resources.
constexpr WORD icon_resource = 32512;

// `text` in a field of `capacity` wide characters with its terminator: cut with an ellipsis when
// longer, never between the two halves of a surrogate pair.
template <std::size_t capacity>
void fill(wchar_t (&field)[capacity], std::wstring text) {
  if (text.size() > capacity - 1) {
    std::size_t keep = capacity - 2;
    if (keep > 0 && IS_HIGH_SURROGATE(text[keep - 1])) --keep;
    text.resize(keep);
    text += L'\u2026';
  }
  std::wmemcpy(field, text.c_str(), text.size() + 1);
}

NOTIFYICONDATAW icon_data(HWND window, UINT id) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = id;
  return data;
}

HICON small_icon() {
  // Shared: loaded once by the system and never destroyed by us.
  auto icon = static_cast<HICON>(
      ::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(icon_resource), IMAGE_ICON,
                   ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON), LR_SHARED));
  return icon ? icon : ::LoadIconW(nullptr, IDI_APPLICATION);
}

}  // namespace

std::unique_ptr<TrayIcon> TrayIcon::add(HWND window, UINT id, UINT callback_message) {
  std::unique_ptr<TrayIcon> icon(new TrayIcon(window, id, callback_message));
  if (!icon->add_icon()) return nullptr;
  return icon;
}

bool TrayIcon::add_icon() {
  NOTIFYICONDATAW data = icon_data(window_, id_);
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  data.uCallbackMessage = callback_message_;
  data.hIcon = small_icon();
  fill(data.szTip, widen(config::identity().product_name));
  if (!::Shell_NotifyIconW(NIM_ADD, &data)) return false;
  // Events as NOTIFYICON_VERSION_4 writes them, balloon clicks included.
  data.uVersion = NOTIFYICON_VERSION_4;
  ::Shell_NotifyIconW(NIM_SETVERSION, &data);
  return true;
}

TrayIcon::~TrayIcon() {
  NOTIFYICONDATAW data = icon_data(window_, id_);
  ::Shell_NotifyIconW(NIM_DELETE, &data);
}

bool TrayIcon::balloon(const std::wstring& title, const std::wstring& body) {
  NOTIFYICONDATAW data = icon_data(window_, id_);
  data.uFlags = NIF_INFO;
  fill(data.szInfoTitle, title);
  fill(data.szInfo, body);
  data.dwInfoFlags = NIIF_NONE;
  return ::Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

bool TrayIcon::restore() {
  NOTIFYICONDATAW data = icon_data(window_, id_);
  ::Shell_NotifyIconW(NIM_DELETE, &data);
  return add_icon();
}

std::unique_ptr<Notifier> Notifier::create(std::function<void(const std::string&)> on_click) {
  HINSTANCE module = ::GetModuleHandleW(nullptr);
  if (!register_plain_class(window_class, procedure)) return nullptr;
  std::unique_ptr<Notifier> notifier(new Notifier());
  notifier->on_click_ = std::move(on_click);
  // The message the taskbar broadcasts when it is made anew; only top-level windows get
  // broadcasts, so this one is top-level, never shown, rather than message-only.
  notifier->taskbar_created_ = ::RegisterWindowMessageW(L"TaskbarCreated");
  notifier->window_ = ::CreateWindowExW(WS_EX_TOOLWINDOW, window_class, L"", WS_POPUP, 0, 0, 0, 0,
                                        nullptr, nullptr, module, notifier.get());
  if (!notifier->window_) return nullptr;
  return notifier;
}

Notifier::~Notifier() {
  // The icon goes before its window: Windows would otherwise keep it until the mouse passes.
  icon_.reset();
  if (window_) {
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    ::DestroyWindow(window_);
  }
}

bool Notifier::notify(const std::string& title, const std::string& body, const std::string& label) {
  std::wstring wide_title = widen(title);
  std::wstring wide_body = widen(body);
  // A balloon without a body is taken by Windows as "hide the balloon".
  if (wide_body.empty()) std::swap(wide_title, wide_body);
  if (wide_body.empty()) return false;
  if (!icon_) icon_ = TrayIcon::add(window_, icon_id, callback_message);
  if (!icon_ || !icon_->balloon(wide_title, wide_body)) return false;
  last_label_ = label;
  shown_ = true;
  return true;
}

LRESULT CALLBACK Notifier::procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    auto* self = static_cast<Notifier*>(create->lpCreateParams);
    self->window_ = hwnd;
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  } else if (auto* self = reinterpret_cast<Notifier*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA))) {
    return self->handle(message, wparam, lparam);
  }
  return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

LRESULT Notifier::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == callback_message) {
    if (HIWORD(lparam) != icon_id || !shown_) return 0;
    switch (LOWORD(lparam)) {
      case NIN_BALLOONUSERCLICK:
      case NIN_SELECT:
      case NIN_KEYSELECT: {
        // A copy: the handler may show another notification.
        std::string label = last_label_;
        if (on_click_) on_click_(label);
        return 0;
      }
      default:
        return 0;
    }
  }
  if (taskbar_created_ && message == taskbar_created_) {
    if (icon_ && !icon_->restore()) icon_.reset();
    return 0;
  }
  return ::DefWindowProcW(window_, message, wparam, lparam);
}

}  // namespace zanfo::shell::win32
