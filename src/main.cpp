/*
 * Starts the program on GTK, keeping the command line first.
 */
#include "app.hpp"
#include "shell/gtk/application.hpp"

int main(int argc, char** argv) {
  zanfo::shell::gtk::keep_command_line(argc, argv);
  return zanfo::run(zanfo::shell::gtk::create_application);
}
