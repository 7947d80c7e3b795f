// The web context every window shares: profile folders, sandbox, navigation gate, language,
// the built-in scheme, early name lookup and downloads.
#include "shell/gtk/web_context.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>

#include "shell/gtk/desktop.hpp"
#include "shell/gtk/local_scheme.hpp"
#include "web_extension/navigation_gate.hpp"

namespace zanfo::shell::gtk {
namespace {

// The web process extension that decides top-level navigations before their request leaves (see
// web_extension/). Its folder lies beside the program, where no page can write.
void load_navigation_gate(WebKitWebContext* context, const config::Settings& settings) {
  std::error_code ec;
  auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
  auto folder = program.parent_path() / web_extension::folder_from_program;
  auto found = std::filesystem::canonical(folder, ec);
  if (ec || !std::filesystem::is_directory(found)) {
    // Navigations are then still decided on their response, after the request was sent.
    std::fprintf(stderr, "aviso: extensão de navegação não encontrada em %s\n", folder.c_str());
    return;
  }
  folder = found;
  webkit_web_context_set_web_extensions_directory(context, folder.c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, g_variant_new(web_extension::settings_format, settings.service_domain.c_str(),
                             settings.local_host.c_str()));
}

// The service keeps its login in cookies, so they are kept in the profile between runs, with the
// engine's own policy (no third-party cookies) unchanged. The store is made the user's alone
// before the engine opens it: SQLite gives its journal files the mode of the database.
void keep_cookies(WebKitWebsiteDataManager* manager, const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    ::fchmod(fd, 0600);
    ::close(fd);
  }
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(manager), file.c_str(),
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
}

}  // namespace

GObjectPtr<WebKitWebContext> make_web_context(const config::Settings& settings,
                                              const std::filesystem::path& data_dir,
                                              const std::filesystem::path& cache_dir) {
  auto data = data_dir.string();
  auto cache = cache_dir.string();
  GObjectPtr<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  keep_cookies(manager.get(), data_dir / "cookies.sqlite");
  GObjectPtr<WebKitWebContext> context(
      webkit_web_context_new_with_website_data_manager(manager.get()));
  // Web content runs confined (bubblewrap, D-Bus through a filtering proxy): an engine exploit in
  // a hosted page or one of its frames gets neither the user's files nor the session bus. The
  // profile folders are the network process's business and need no path here.
  webkit_web_context_set_sandbox_enabled(context.get(), TRUE);
  load_navigation_gate(context.get(), settings);
  const gchar* languages[] = {"pt-BR", nullptr};
  webkit_web_context_set_preferred_languages(context.get(), languages);
  register_local_scheme(context.get(), settings);
  // The first window's start page asks the service at once: its name is looked up now, which
  // also starts the network process while the window is being built instead of inside the
  // first load, which would wait for it.
  webkit_web_context_prefetch_dns(context.get(), settings.service_domain.c_str());
  ask_where_to_save_downloads(context.get());
  return context;
}

}  // namespace zanfo::shell::gtk
