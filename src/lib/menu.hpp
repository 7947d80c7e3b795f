// The application menu and its commands.
#pragma once

#include <string>

#include "app.hpp"
#include "shell/shell.hpp"

namespace zanfo {

// The menu tree: "Arquivo", "Editar", "Ver", "Ajuda".
shell::Menu build_menu();

// Runs one menu command ("new-window", "reload", "about", and "print", "find", "zoom-in",
// "zoom-out", "zoom-reset" on the focused window); other ids do nothing.
void handle_menu_event(AppContext& app, const std::string& id);

// The about script with its placeholders replaced for this build, settings and shell.
std::string prepare_about_script(const AppContext& app);

}  // namespace zanfo
