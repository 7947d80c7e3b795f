#include "app.hpp"
#include "shell/gtk/application.hpp"

int main() {
  return zanfo::run(zanfo::shell::gtk::create_application);
}
