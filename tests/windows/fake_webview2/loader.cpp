// WebView2Loader.dll made of the fake engine: the two functions the program takes from the
// loader. The page's events are not scripted here: a navigation that the program's own
// WebResourceRequested handler answers (its local origin) completes, anything else fails as
// without a network, and nothing else happens.
#include "fake_webview2.hpp"

#include <cstring>

namespace {

zanfo::fake_webview2::Engine& engine() {
  // Made on the first call, on the program's UI thread, and never destroyed: the program's
  // objects may be released at any point of its exit.
  static auto* instance = new zanfo::fake_webview2::Engine([] {
    zanfo::fake_webview2::Engine::Options options;
    options.network = false;
    return options;
  }());
  return *instance;
}

}  // namespace

STDAPI CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  return engine().create_environment(browser_folder, user_data_folder, options, handler);
}

STDAPI GetAvailableCoreWebView2BrowserVersionString(PCWSTR browser_folder, LPWSTR* version) {
  (void)browser_folder;
  if (!version) return E_POINTER;
  static const wchar_t text[] = L"120.0.0.0-fake";
  *version = static_cast<LPWSTR>(::CoTaskMemAlloc(sizeof text));
  if (!*version) return E_OUTOFMEMORY;
  ::memcpy(*version, text, sizeof text);
  return S_OK;
}
