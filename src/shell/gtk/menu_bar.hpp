// The application menu as a GTK menu bar: one per window, its accelerators in the window's
// accelerator group.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace zanfo::shell::gtk {

// True when a command's accelerator ("CmdOrCtrl+N" style) is one GTK understands.
bool accelerator_parses(const std::string& accelerator);

// A key that reaches the page first and runs its menu item only when the page left it alone.
struct PageFirstKey {
  guint key;
  GdkModifierType mods;
  MenuItem item;
};

// Builds the menu bar; `activate` runs with the item the user chose. The keys of page-first
// items are only shown in the menu and are added to `page_first` for the window to handle.
GtkWidget* build_menu_bar(const Menu& menu, GtkAccelGroup* accelerators,
                          std::function<void(const MenuItem&)> activate,
                          std::vector<PageFirstKey>& page_first);

// The web view's editing command behind a predefined edit item, or nullptr for the others.
const char* editing_command(MenuItem::Predefined which);

}  // namespace zanfo::shell::gtk
