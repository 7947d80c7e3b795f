#include "shell/win32/runtime_missing.hpp"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "platform/win32_text.hpp"

namespace zanfo::shell::win32 {

namespace {

// The box's title: the second launch finds the first one's box by it.
constexpr wchar_t box_title[] = L"Zanfo";
// Held by the launch that shows the box, for as long as it shows it.
constexpr wchar_t box_mutex[] = L"Local\\cloud.marvet.zanfo.runtime-missing";

// Standard error as raw UTF-8 bytes: a GUI program's C runtime may have no stream there, and
// its text mode would change the line ends.
void write_stderr(const std::string& text) {
  HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  if (!err || err == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  ::WriteFile(err, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// The box of the launch that holds the mutex. It may not be on screen yet when that launch has
// only just taken the mutex: look again for a short while.
HWND find_earlier_box() {
  for (int attempt = 0; attempt < 40; ++attempt) {
    if (HWND box = ::FindWindowW(L"#32770", box_title)) return box;
    ::Sleep(50);
  }
  return nullptr;
}

}  // namespace

std::string missing_text(MissingPart part) {
  switch (part) {
    case MissingPart::loader:
      return "O Zanfo Desktop está incompleto: o arquivo WebView2Loader.dll não está na pasta do "
             "programa.\n\nInstale o Zanfo Desktop de novo para restaurá-lo.";
    case MissingPart::runtime:
      break;
  }
  return "O Zanfo Desktop precisa do Microsoft Edge WebView2 Runtime, que não está instalado "
         "neste computador.\n\nPara instalá-lo, abra "
         "https://developer.microsoft.com/microsoft-edge/webview2/ no navegador, baixe o "
         "\"Evergreen Bootstrapper\" e execute-o. Depois abra o Zanfo Desktop de novo.";
}

int report_missing(MissingPart part, const std::string& detail) {
  const std::string text = missing_text(part);
  write_stderr("zanfo-desktop: " + text + "\n" + (detail.empty() ? "" : "(" + detail + ")\n"));

  platform::win32::UniqueHandle mutex(::CreateMutexW(nullptr, TRUE, box_mutex));
  if (mutex && ::GetLastError() == ERROR_ALREADY_EXISTS) {
    // An earlier launch shows the same box: one box is enough. This launch has the foreground
    // right (the user just started it), so it may hand the box the foreground.
    if (HWND box = find_earlier_box()) {
      if (::IsIconic(box)) ::ShowWindow(box, SW_RESTORE);
      ::SetForegroundWindow(box);
    }
    return runtime_missing_exit_status;
  }
  ::MessageBoxW(nullptr, platform::win32::widen(text).c_str(), box_title,
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  return runtime_missing_exit_status;
}

}  // namespace zanfo::shell::win32
