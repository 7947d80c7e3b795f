// The additions around a window's page put together, and the window's keys: those the page
// sees first, and those that run their command before the page (the history keys).
#include "shell/gtk/comforts.hpp"

#include "shell/gtk/context_menu.hpp"
#include "shell/gtk/history.hpp"
#include "shell/gtk/print.hpp"

namespace zanfo::shell::gtk {

Comforts::Comforts(GtkWidget* window, WebKitWebView* view, Setup setup)
    : window_(window),
      view_(view),
      setup_(std::move(setup)),
      zoom_(view, setup_.zoom_store, setup_.label, setup_.save_zoom),
      find_bar_(view) {
  follow_history_buttons(view_, setup_.local_scheme);
  print_when_page_asks(view_, setup_.print_settings);
  trim_context_menu(view_);
  signals_.connect(window_, "key-press-event", G_CALLBACK(on_key_first), this);
  signals_.connect_after(window_, "key-press-event", G_CALLBACK(on_key_left_over), this);
}

void Comforts::print() {
  if (view_) print_page(view_, setup_.print_settings);
}

gboolean Comforts::on_key_left_over(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<Comforts*>(data);
  auto mods = event->state & gtk_accelerator_get_default_mod_mask();
  guint key = gdk_keyval_to_lower(event->keyval);
  for (const auto& bound : self->setup_.page_first_keys) {
    if (bound.key == key && bound.mods == mods) {
      if (self->setup_.activate) self->setup_.activate(bound.item);
      return TRUE;
    }
  }
  return self->find_bar_.handle_key(event);
}

gboolean Comforts::on_key_first(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<Comforts*>(data);
  // The page would scroll on Alt with an arrow and call it handled; the history keys are the
  // window's, as in a browser.
  if (int direction = history_direction(event)) {
    go_in_history(self->view_, direction, self->setup_.local_scheme);
    return TRUE;
  }
  return FALSE;
}

}  // namespace zanfo::shell::gtk
