// A Windows console helper for the tests run under Wine: finds the program's message boxes the
// way another program on the desktop would (by class and title) and presses their button.
//
//   dialog.exe wait TITLE MS     waits up to MS milliseconds for a box; prints its text
//   dialog.exe count TITLE       prints how many boxes with that title are on the desktop
//   dialog.exe press TITLE       presses the default button of the box (BM_CLICK on the active
//                                box, else the button's own click notification)
//   dialog.exe windows CLASS     prints the visible top-level windows of the class, a line each:
//                                the title, a tab, then the client area's width and height
//   dialog.exe close CLASS       asks every window of the class to close (WM_CLOSE), as its
//                                close button does
//
// Output is UTF-8. Exit status 0 on success, 1 when no box is found, 2 on wrong use.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <vector>

#include "platform/win32_text.hpp"

namespace {

using zanfo::platform::win32::narrow;

void print(const std::string& text) {
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()),
              &written, nullptr);
}

struct Search {
  std::wstring title;
  std::vector<HWND> found;
};

// Dialog boxes (class #32770) with the title, visible, of any process.
std::vector<HWND> boxes(const std::wstring& title) {
  Search search{title, {}};
  ::EnumWindows(
      [](HWND hwnd, LPARAM param) -> BOOL {
        auto* s = reinterpret_cast<Search*>(param);
        wchar_t cls[64] = {};
        wchar_t text[256] = {};
        ::GetClassNameW(hwnd, cls, 64);
        ::GetWindowTextW(hwnd, text, 256);
        if (std::wstring(cls) == L"#32770" && s->title == text && ::IsWindowVisible(hwnd)) {
          s->found.push_back(hwnd);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Visible top-level windows of a class, of any process.
std::vector<HWND> windows_of(const std::wstring& class_name) {
  Search search{class_name, {}};
  ::EnumWindows(
      [](HWND hwnd, LPARAM param) -> BOOL {
        auto* s = reinterpret_cast<Search*>(param);
        wchar_t cls[64] = {};
        ::GetClassNameW(hwnd, cls, 64);
        if (s->title == cls && ::IsWindowVisible(hwnd)) s->found.push_back(hwnd);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::wstring text_of(HWND hwnd) {
  // The message of a message box is the static control 0xFFFF.
  HWND label = ::GetDlgItem(hwnd, 0xFFFF);
  if (!label) return {};
  std::wstring text(4096, L'\0');
  LRESULT n = ::SendMessageW(label, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<std::size_t>(n));
  return text;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  std::wstring command = argv[1];
  std::wstring title = argv[2];
  if (command == L"wait" && argc == 4) {
    DWORD deadline = ::GetTickCount() + static_cast<DWORD>(_wtoi(argv[3]));
    while (true) {
      auto found = boxes(title);
      if (!found.empty()) {
        print(narrow(text_of(found.front())));
        return 0;
      }
      if (static_cast<LONG>(::GetTickCount() - deadline) >= 0) return 1;
      ::Sleep(100);
    }
  }
  if (command == L"windows") {
    std::string out;
    for (HWND hwnd : windows_of(title)) {
      wchar_t text[256] = {};
      ::GetWindowTextW(hwnd, text, 256);
      RECT client{};
      ::GetClientRect(hwnd, &client);
      out += narrow(text) + "\t" + std::to_string(client.right) + " " +
             std::to_string(client.bottom) + "\n";
    }
    print(out);
    return 0;
  }
  if (command == L"close") {
    for (HWND hwnd : windows_of(title)) ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
    return 0;
  }
  if (command == L"count") {
    print(std::to_string(boxes(title).size()));
    return 0;
  }
  if (command == L"press") {
    auto found = boxes(title);
    if (found.empty()) return 1;
    // The box's own button (OK is the default of a one-button box), clicked as a user would.
    HWND button = ::GetDlgItem(found.front(), IDOK);
    if (!button) button = ::GetDlgItem(found.front(), IDCANCEL);
    if (!button) return 1;
    // A click reaches a button only in the active window, as it would under the user's mouse.
    ::SetForegroundWindow(found.front());
    ::SendMessageW(button, BM_CLICK, 0, 0);
    for (int i = 0; i < 20 && ::IsWindow(found.front()); ++i) ::Sleep(50);
    // Where the box could not be made active, the notification its button sends when clicked.
    if (::IsWindow(found.front())) {
      ::SendMessageW(found.front(), WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(button), BN_CLICKED),
                     reinterpret_cast<LPARAM>(button));
    }
    return 0;
  }
  return 2;
}
