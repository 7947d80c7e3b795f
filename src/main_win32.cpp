// The Windows program's entry. Nothing may touch the user's folders before the web view's
// runtime is known to be there: a launch without it only tells the user and ends.
#include <shlobj.h>

#include <variant>

#include "app.hpp"
#include "shell/win32/runtime_missing.hpp"
#include "shell/win32/shell_application.hpp"
#include "shell/win32/webview2_loader.hpp"

namespace {

std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::optional<std::filesystem::path> found;
  if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)) && path) {
    found = std::filesystem::path(path);
  }
  ::CoTaskMemFree(path);
  return found;
}

}  // namespace

int main() {
  using namespace zanfo::shell::win32;
  auto loaded = WebView2Loader::load();
  if (auto* missing = std::get_if<WebView2Loader::Missing>(&loaded)) {
    return report_missing(MissingPart::loader, missing->detail);
  }
  auto& loader = std::get<WebView2Loader>(loaded);
  if (!loader.runtime_version()) return report_missing(MissingPart::runtime, {});

  return zanfo::run([&loader](const zanfo::config::Settings& settings) {
    using Made = zanfo::shell::Result<std::unique_ptr<zanfo::shell::Application>>;
    // The application's state roams with the user; the web view's profile (cookies, storage,
    // cache) stays on this machine.
    const std::wstring app_id = L"cloud.marvet.zanfo";
    auto roaming = known_folder(FOLDERID_RoamingAppData);
    auto local = known_folder(FOLDERID_LocalAppData);
    if (!local) return Made::fail("a pasta de dados local do usuário não foi encontrada");
    ShellApplication::Setup setup;
    setup.settings = settings;
    setup.create_environment = loader.create_environment();
    if (roaming) setup.data_dir = *roaming / app_id;
    setup.profile_dir = *local / app_id / L"webview";
    auto made = ShellApplication::create(std::move(setup));
    if (!made) return Made::fail(made.error);
    return Made::ok(std::move(*made.value));
  });
}
