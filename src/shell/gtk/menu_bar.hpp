// The application menu as a GTK menu bar: one per window, its accelerators in the window's
// accelerator group.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "shell/shell.hpp"

namespace zanfo::shell::gtk {

// True when a command's accelerator ("CmdOrCtrl+N" style) is one GTK understands.
bool accelerator_parses(const std::string& accelerator);

// Builds the menu bar; `activate` runs with the item the user chose.
GtkWidget* build_menu_bar(const Menu& menu, GtkAccelGroup* accelerators,
                          std::function<void(const MenuItem&)> activate);

// The web view's editing command behind a predefined edit item, or nullptr for the others.
const char* editing_command(MenuItem::Predefined which);

}  // namespace zanfo::shell::gtk
