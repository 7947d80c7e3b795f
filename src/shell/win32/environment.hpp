// The one WebView2 environment of the program: the options it is created with (the local
// origin's scheme registered, the interface language) and its asynchronous creation.
#pragma once

#include <functional>
#include <string>

#include "config.hpp"
#include "shell/shell.hpp"
#include "shell/win32/com.hpp"
#include "shell/win32/webview2_loader.hpp"

namespace zanfo::shell::win32 {

// The local origin's scheme ("zanfo") registered as its own, so that the built-in pages keep
// the origin they have on Linux: secure, with a host, and requested by no other origin (no
// allowed origins), which WebView2 enforces for fetches and sub-resources of other pages.
ComPtr<ICoreWebView2EnvironmentOptions> make_environment_options(const config::Settings& settings);

// Creates the environment with `create` (the loader's function, or a test's engine) for the
// profile in `user_data_folder`; `done` runs on the UI thread with it, or with why it failed.
void create_environment(WebView2Loader::CreateEnvironment create,
                        const std::wstring& user_data_folder, const config::Settings& settings,
                        std::function<void(Result<ComPtr<ICoreWebView2Environment>>)> done);

}  // namespace zanfo::shell::win32
