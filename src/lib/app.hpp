// The application: assembly, windows, the navigation policy and the page-load hook, written
// against the shell seam only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "config.hpp"
#include "shell/shell.hpp"

namespace zanfo {

namespace code_bridge {
class Sidecars;
class Workers;
}  // namespace code_bridge

// What every callback of the application reaches: the shell, the one agent registry, the
// workers that answer what may wait on the disk or git, and the effective settings.
struct AppContext {
  shell::Shell& shell;
  code_bridge::Sidecars& sidecars;
  code_bridge::Workers& workers;
  config::Settings settings;
};

// True only for the service origin itself (scheme, host and port) and the local origin: the
// pages that may talk to native code.
bool is_bridge_origin(const config::Settings& settings, std::string_view uri);

// Builds, restores and shows a window with the given label on the start page.
shell::Result<shell::WindowPtr> build_window(AppContext& app, const std::string& label);

// Opens a further window labelled "win-" and the first free number from the count of open
// windows plus one.
shell::Result<bool> open_new_window(AppContext& app);

// Brings the window labelled `label` to the front (a clicked notification leads there); when it
// has closed, the main window, or a new main window when none is open.
void bring_back_window(AppContext& app, const std::string& label);

// Delivers the page scripts into a page that has finished loading.
void deliver_page_scripts(const AppContext& app, const shell::WindowPtr& window,
                          const std::string& uri, shell::LoadEvent event);

using ApplicationFactory =
    std::function<shell::Result<std::unique_ptr<shell::Application>>(const config::Settings&)>;

// The whole program: reads the settings, assembles the application and runs its event loop.
// Returns the process exit status.
int run(const ApplicationFactory& make_application);

}  // namespace zanfo
