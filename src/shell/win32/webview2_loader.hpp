// The WebView2 loader, WebView2Loader.dll, taken from the program's own folder at run time. The
// program links no import of it, so a missing loader is reported to the user like a missing
// runtime instead of Windows refusing to start the program, and the engine can be replaced at
// the one function that creates it.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <WebView2.h>

#include <optional>
#include <string>
#include <variant>

namespace zanfo::shell::win32 {

class WebView2Loader {
 public:
  using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(
      PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
      ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
  using AvailableVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_folder, LPWSTR* version);

  // Why the loader cannot be used; `detail` is for standard error, not for the user.
  struct Missing {
    std::string detail;
  };

  // Loads WebView2Loader.dll from the executable's folder only: never from the current folder
  // or the search path, where anyone could have put a DLL of that name.
  static std::variant<WebView2Loader, Missing> load();

  WebView2Loader(WebView2Loader&& other) noexcept;
  WebView2Loader& operator=(WebView2Loader&& other) noexcept;
  WebView2Loader(const WebView2Loader&) = delete;
  WebView2Loader& operator=(const WebView2Loader&) = delete;
  ~WebView2Loader();

  // The version of the installed WebView2 Runtime that the loader would start, from the
  // loader's own documented call; nothing when no runtime is installed.
  std::optional<std::wstring> runtime_version() const;

  CreateEnvironment create_environment() const { return create_environment_; }

 private:
  WebView2Loader(HMODULE module, CreateEnvironment create, AvailableVersion version)
      : module_(module), create_environment_(create), available_version_(version) {}

  HMODULE module_ = nullptr;
  CreateEnvironment create_environment_ = nullptr;
  AvailableVersion available_version_ = nullptr;
};

}  // namespace zanfo::shell::win32
