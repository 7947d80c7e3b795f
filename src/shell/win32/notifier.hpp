// Desktop notifications on Windows, as balloons of the program's icon in the notification area
// (Shell_NotifyIconW with NIF_INFO), which Windows 10 and 11 show as notifications under the
// program's name and keep in the notification centre.
//
// Why balloons and not toasts: toasts need the WinRT notification interfaces, whose headers
// mingw-w64 does not ship. Declaring them by hand means copying interface ids and vtable layouts
// that no compiler checks against Windows: a slot out of place is a crash on a user's machine
// that no test here can catch. Balloons are plain Win32, declared by mingw-w64, and run under
// Wine. What they cost: no buttons or images, texts cut to 63 and 255 characters, and a click
// on a notification reaches the program only while it runs (a toast's would start it); the
// program's icon stays in the notification area from the first notification until it ends.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <functional>
#include <memory>
#include <string>

namespace zanfo::shell::win32 {

// The program's icon in the notification area, for as long as the object lives.
class TrayIcon {
 public:
  // Adds the icon; its events reach `window` as `callback_message` (NOTIFYICON_VERSION_4: the
  // event in the low word of lParam, `id` in the high word). Nothing when Windows refuses.
  static std::unique_ptr<TrayIcon> add(HWND window, UINT id, UINT callback_message);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // Shows a balloon from the icon. Texts longer than Windows takes are cut, with an ellipsis.
  bool balloon(const std::wstring& title, const std::wstring& body);
  // Adds the icon again, after the taskbar was made anew (Explorer restarted) without it.
  bool restore();

 private:
  TrayIcon(HWND window, UINT id, UINT callback_message)
      : window_(window), id_(id), callback_message_(callback_message) {}
  bool add_icon();

  HWND window_;
  UINT id_;
  UINT callback_message_;
};

class Notifier {
 public:
  // `on_click` runs on the UI thread with the window label of the notification clicked.
  static std::unique_ptr<Notifier> create(std::function<void(const std::string&)> on_click);
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Shows a notification for the window labelled `label`; the icon is added on first use.
  // Texts are UTF-8. False when Windows refused it or there is nothing to show.
  //
  // Windows says which balloon was clicked only by the icon, and all of them come from this
  // one icon: a click, on whichever of several notifications, brings back the window of the
  // last one shown. A click on the icon itself does the same.
  bool notify(const std::string& title, const std::string& body, const std::string& label);

  // The window the icon's events reach.
  HWND window() const { return window_; }
  static constexpr UINT icon_id = 1;
  static constexpr UINT callback_message = WM_APP + 3;

 private:
  Notifier() = default;
  static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);

  HWND window_ = nullptr;
  UINT taskbar_created_ = 0;
  std::unique_ptr<TrayIcon> icon_;
  std::string last_label_;
  bool shown_ = false;
  std::function<void(const std::string&)> on_click_;
};

}  // namespace zanfo::shell::win32
