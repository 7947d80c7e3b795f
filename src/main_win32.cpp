// The Windows program's entry. Nothing may touch the user's folders before the web view's
// runtime is known to be there: a launch without it only tells the user and ends. Then one
// program per session: a later launch hands its request to the running one and ends, before it
// makes a window or starts an engine of its own.
#include <cstdio>
#include <variant>

#include "app.hpp"
#include "platform/paths.hpp"
#include "shell/win32/desktop.hpp"
#include "shell/win32/dpi.hpp"
#include "shell/win32/runtime_missing.hpp"
#include "shell/win32/shell_application.hpp"
#include "shell/win32/single_instance.hpp"
#include "shell/win32/webview2_loader.hpp"

int main() {
  using namespace zanfo::shell::win32;
  auto loaded = WebView2Loader::load();
  if (auto* missing = std::get_if<WebView2Loader::Missing>(&loaded)) {
    return report_missing(MissingPart::loader, missing->detail);
  }
  auto& loader = std::get<WebView2Loader>(loaded);
  if (!loader.runtime_version()) return report_missing(MissingPart::runtime, {});

  auto request = launch_request();
  if (!request) {
    std::fprintf(stderr, "zanfo-desktop: %s\n", request.error.c_str());
    return 2;
  }
  // Before any window: each window then renders at its monitor's own scale.
  make_dpi_aware();
  auto launches = std::make_shared<std::function<void(LaunchRequest)>>();
  auto claim = SingleInstance::claim(*request.value, [launches](LaunchRequest later) {
    if (*launches) (*launches)(later);
  });
  if (claim.outcome == SingleInstance::Outcome::handed_over) return 0;
  if (claim.outcome == SingleInstance::Outcome::failed) {
    std::fprintf(stderr, "zanfo-desktop: %s\n", claim.error.c_str());
    return 1;
  }
  // This launch's own request: "--new-window" on a first launch opens the first window.
  return zanfo::run([&loader, launches](const zanfo::config::Settings& settings) {
    using Made = zanfo::shell::Result<std::unique_ptr<zanfo::shell::Application>>;
    // The application's state roams with the user; the web view's profile (cookies, storage,
    // cache) stays on this machine.
    auto local = zanfo::platform::local_app_data_dir();
    if (!local) return Made::fail("a pasta de dados local do usuário não foi encontrada");
    ShellApplication::Setup setup;
    setup.settings = settings;
    setup.create_environment = loader.create_environment();
    setup.data_dir = data_dir();
    setup.profile_dir = *local / L"cloud.marvet.zanfo" / L"webview";
    setup.launches = launches;
    auto made = ShellApplication::create(std::move(setup));
    if (!made) return Made::fail(made.error);
    return Made::ok(std::move(*made.value));
  });
}
