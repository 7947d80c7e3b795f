// The GTK 3 + WebKitGTK backend of the shell seam: the application's life cycle, its window
// registry and the windows' state stores. The backend (this folder) is the only code that
// includes GTK.
#pragma once

#include <memory>
#include <string>

#include "config.hpp"
#include "shell/shell.hpp"

namespace zanfo::shell::gtk {

// Keeps the program's arguments for the application to read when it runs ("--new-window").
void keep_command_line(int argc, char** argv);

// Opens the display and sets up the web context. Fails when there is no display to open.
Result<std::unique_ptr<Application>> create_application(const config::Settings& settings);

// The GTK version the program runs on, "major.minor.micro".
std::string toolkit_version();

}  // namespace zanfo::shell::gtk
