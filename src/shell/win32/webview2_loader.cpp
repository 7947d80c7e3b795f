/*
 * Loads the loader DLL at run time and looks up its two entry points, so a caller gets either a
 * usable object or the reason as text. The object owns the module handle: a move passes it on and
 * the destructor frees it. The function pointers lead into that module, so a copy taken through
 * create_environment() is good only while the owner lives.
 */
#include "shell/win32/webview2_loader.hpp"

#include <utility>

#include "platform/win32_text.hpp"

namespace zanfo::shell::win32 {

namespace {

template <typename F>
F function(HMODULE module, const char* name) {
  // GetProcAddress gives a generic function pointer; the SDK header fixes each one's type.
  return reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

}  // namespace

std::variant<WebView2Loader, WebView2Loader::Missing> WebView2Loader::load() {
  HMODULE module =
      ::LoadLibraryExW(L"WebView2Loader.dll", nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR);
  if (!module) {
    return Missing{"WebView2Loader.dll: " + platform::win32::error_text(::GetLastError())};
  }
  auto create = function<CreateEnvironment>(module, "CreateCoreWebView2EnvironmentWithOptions");
  auto version = function<AvailableVersion>(module, "GetAvailableCoreWebView2BrowserVersionString");
  // Both are required, so no loader built here holds a null function; no object owns the module
  // yet, hence the explicit free.
  if (!create || !version) {
    ::FreeLibrary(module);
    return Missing{"WebView2Loader.dll lacks the functions of the WebView2 loader"};
  }
  return WebView2Loader(module, create, version);
}

// Emptying the source leaves one owner, so the module is freed once.
WebView2Loader::WebView2Loader(WebView2Loader&& other) noexcept
    : module_(std::exchange(other.module_, nullptr)),
      create_environment_(std::exchange(other.create_environment_, nullptr)),
      available_version_(std::exchange(other.available_version_, nullptr)) {}

WebView2Loader& WebView2Loader::operator=(WebView2Loader&& other) noexcept {
  if (this != &other) {
    if (module_) ::FreeLibrary(module_);
    module_ = std::exchange(other.module_, nullptr);
    create_environment_ = std::exchange(other.create_environment_, nullptr);
    available_version_ = std::exchange(other.available_version_, nullptr);
  }
  return *this;
}

WebView2Loader::~WebView2Loader() {
  if (module_) ::FreeLibrary(module_);
}

std::optional<std::wstring> WebView2Loader::runtime_version() const {
  LPWSTR version = nullptr;
  HRESULT result = available_version_(nullptr, &version);
  std::optional<std::wstring> found;
  // Without a runtime the call succeeds or fails (both are documented) and leaves no version.
  if (SUCCEEDED(result) && version && *version) found = std::wstring(version);
  // The callee allocated this string with the COM task allocator; `found` already holds its own
  // copy.
  if (version) ::CoTaskMemFree(version);
  return found;
}

}  // namespace zanfo::shell::win32
