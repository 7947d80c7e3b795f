/*
 * Checks the settings, assembles the application around one AppContext and runs its event loop.
 * The context lives on the stack of run(), and most callbacks hold a reference to it, so it has to
 * outlive the loop; the two address policies carry their own copy of the settings instead. Page
 * loads lead to the script delivery and page messages to the bridge, while the run hooks tie the
 * end of a window or of the program to the workers and the agents.
 */
#include "app.hpp"

#include <cstdio>
#include <cstdlib>
#include <variant>

#include "code_bridge/code_bridge.hpp"
#include "menu.hpp"
#include "scripts/scripts.hpp"

namespace zanfo {

// An address that yields no origin is refused first, so an empty string is never compared with the
// configured origin.
bool is_bridge_origin(const config::Settings& settings, std::string_view uri) {
  const std::string origin = config::origin_of(uri);
  if (origin.empty()) return false;
  return origin == settings.service_origin || settings.is_local_origin(uri);
}

// The window is built hidden, given its stored placement and shown last, so the user does not see
// it move from the default size. A failed build returns before either step.
shell::Result<shell::WindowPtr> build_window(AppContext& app, const std::string& label) {
  shell::WindowOptions options;
  options.label = label;
  options.start_path = "index.html";
  options.title = "Zanfo";
  options.width = 1280;
  options.height = 800;
  options.min_width = 800;
  options.min_height = 600;
  options.visible = false;
  options.navigation_policy = [settings = app.settings](const std::string& uri) {
    return config::is_internal_host(settings, uri);
  };
  options.bridge_policy = [settings = app.settings](const std::string& uri) {
    return is_bridge_origin(settings, uri);
  };
  options.on_page_load = [&app](const shell::WindowPtr& window, const std::string& uri,
                                shell::LoadEvent event) {
    deliver_page_scripts(app, window, uri, event);
  };
  options.on_page_message = [&app](const shell::WindowPtr& window, std::string document,
                                   std::string message) {
    code_bridge::handle_page_message(
        app.shell, app.sidecars, app.workers,
        code_bridge::WindowContext{window, window->label(), std::move(document)}, message);
  };
  auto built = app.shell.build_window(options);
  if (!built) return built;
  app.shell.restore_placement(*built.value);
  (*built.value)->show();
  return built;
}

shell::Result<bool> open_new_window(AppContext& app) {
  // The label has to be unique, since workers and agents are released by label. With "main" and
  // "win-3" open the count gives 3, "win-3" is taken, and the loop settles on "win-4".
  std::size_t n = app.shell.windows().size() + 1;
  std::string label = "win-" + std::to_string(n);
  while (app.shell.find_window(label)) label = "win-" + std::to_string(++n);
  auto built = build_window(app, label);
  if (!built) return shell::Result<bool>::fail(built.error);
  return shell::Result<bool>::ok(true);
}

void bring_back_window(AppContext& app, const std::string& label) {
  auto window = app.shell.find_window(label);
  if (!window || !window->is_open()) window = app.shell.find_window("main");
  if (!window || !window->is_open()) {
    // Another listed window is preferred to building a new one; a new "main" is built only when
    // the window chosen here is not open either.
    auto all = app.shell.windows();
    if (!all.empty()) window = all.front();
  }
  if (!window || !window->is_open()) {
    auto built = build_window(app, "main");
    if (!built) return;
    window = *built.value;
  }
  window->unminimize();
  window->focus();
}

void deliver_page_scripts(const AppContext& app, const shell::WindowPtr& window,
                          const std::string& uri, shell::LoadEvent event) {
  if (event != shell::LoadEvent::finished || !window) return;
  const std::string host = config::host_of(uri);
  // Local pages skip the first two scripts and get only the paste and bridge scripts.
  const bool local = host == "localhost" || host == app.settings.local_host;
  if (!local) {
    window->evaluate_script(std::string(scripts::offline_bar()));
    window->evaluate_script(std::string(scripts::price_alerts()));
  }
  window->evaluate_script(std::string(scripts::paste_bridge()));
  window->evaluate_script(std::string(scripts::bridge()));
}

// The exit status is 2 for unusable settings, 1 when the application or its menu cannot be made,
// and otherwise what the event loop returns.
int run(const ApplicationFactory& make_application) {
  auto loaded =
      config::settings_from_environment([](const char* name) { return std::getenv(name); });
  if (auto* error = std::get_if<std::string>(&loaded)) {
    std::fprintf(stderr, "zanfo-desktop: %s\n", error->c_str());
    return 2;
  }
  const auto& settings = std::get<config::Settings>(loaded);

  auto made = make_application(settings);
  if (!made) {
    std::fprintf(stderr, "erro ao construir o aplicativo Zanfo Desktop: %s\n", made.error.c_str());
    return 1;
  }
  // The order of these locals matters: they are destroyed in reverse, so the workers join their
  // threads, which post to this application, while it still exists.
  auto application = std::move(*made.value);
  code_bridge::Sidecars sidecars;
  code_bridge::Workers workers(*application);
  AppContext app{*application, sidecars, workers, settings};

  auto menu = application->set_menu(build_menu(),
                                    [&app](const std::string& id) { handle_menu_event(app, id); });
  if (!menu) {
    std::fprintf(stderr, "erro ao construir o aplicativo Zanfo Desktop: %s\n", menu.error.c_str());
    return 1;
  }

  shell::RunHooks hooks;
  hooks.on_ready = [&app]() -> shell::Result<bool> {
    auto main_window = build_window(app, "main");
    if (!main_window) return shell::Result<bool>::fail(main_window.error);
    return shell::Result<bool>::ok(true);
  };
  hooks.on_window_destroyed = [&sidecars, &workers](const std::string& label) {
    workers.abandon(label);
    sidecars.kill_agent(label);
  };
  // Stopping the workers joins their threads, so no job is still running when the agents are
  // killed. The workers' destructor stops them again later and finds no thread left to join.
  hooks.on_exit = [&sidecars, &workers] {
    workers.stop();
    sidecars.kill_all_agents();
  };
  hooks.on_notification_activated = [&app](const std::string& label) {
    bring_back_window(app, label);
  };
  hooks.on_new_window = [&app] {
    if (auto opened = open_new_window(app); !opened) {
      std::fprintf(stderr, "%s\n", opened.error.c_str());
    }
  };
  return application->run(std::move(hooks));
}

}  // namespace zanfo
