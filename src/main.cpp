#include "app.hpp"
#include "shell/gtk/gtk_application.hpp"

int main() {
  return zanfo::run(zanfo::shell::gtk::create_application);
}
