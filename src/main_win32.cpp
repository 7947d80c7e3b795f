// The Windows program's entry. Nothing may touch the user's folders before the web view's
// runtime is known to be there: a launch without it only tells the user and ends.
#include <variant>

#include "platform/win32_text.hpp"
#include "shell/win32/runtime_missing.hpp"
#include "shell/win32/webview2_loader.hpp"

int main() {
  using namespace zanfo::shell::win32;
  auto loaded = WebView2Loader::load();
  if (auto* missing = std::get_if<WebView2Loader::Missing>(&loaded)) {
    return report_missing(MissingPart::loader, missing->detail);
  }
  auto& loader = std::get<WebView2Loader>(loaded);
  auto version = loader.runtime_version();
  if (!version) return report_missing(MissingPart::runtime, {});

  // The windows of the Win32 backend are not complete yet: say so rather than open a window
  // that cannot hold the service's pages.
  std::string text = "zanfo-desktop: WebView2 Runtime " + zanfo::platform::win32::narrow(*version) +
                     " encontrado, mas esta compilação para Windows ainda não abre janelas\n";
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()),
              &written, nullptr);
  return 1;
}
