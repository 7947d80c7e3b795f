// One window's page zoom: the menu's steps, Ctrl with the wheel, and the remembered level.
#include "shell/gtk/zoom.hpp"

#include <cmath>

namespace zanfo::shell::gtk {

PageZoom::PageZoom(WebKitWebView* view, ZoomStore* store, std::string label,
                   std::function<void()> save)
    : view_(view), store_(store), label_(std::move(label)), save_(std::move(save)) {
  // A label with no remembered level leaves the view at the zoom it already has.
  if (store_) {
    if (auto level = store_->get(label_)) webkit_web_view_set_zoom_level(view_, *level);
  }
  signals_.connect(view_, "scroll-event", G_CALLBACK(on_scroll), this);
}

void PageZoom::change(Window::Zoom change) {
  if (!view_) return;
  double now = webkit_web_view_get_zoom_level(view_);
  switch (change) {
    case Window::Zoom::in:
      return set(zoom_step(now, 1));
    case Window::Zoom::out:
      return set(zoom_step(now, -1));
    case Window::Zoom::reset:
      return set(1.0);
  }
}

// Menu and wheel steps both end here. Without a store the page still zooms, but the level is
// neither remembered nor saved.
void PageZoom::set(double level) {
  webkit_web_view_set_zoom_level(view_, level);
  if (!store_) return;
  store_->put(label_, level);
  if (save_) save_();
}

gboolean PageZoom::on_scroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
  auto* self = static_cast<PageZoom*>(data);
  auto mods = event->state & gtk_accelerator_get_default_mod_mask();
  // The mask drops lock keys such as Caps Lock, so they do not block zooming. Ctrl together with
  // Shift is not equal to Ctrl alone and goes on to the page.
  if (mods != GDK_CONTROL_MASK) return FALSE;
  // The page never sees Ctrl with the wheel: it is the zoom, as in every browser.
  int steps = 0;
  if (event->direction == GDK_SCROLL_UP) {
    steps = 1;
  } else if (event->direction == GDK_SCROLL_DOWN) {
    steps = -1;
  } else if (event->direction == GDK_SCROLL_SMOOTH) {
    // delta_y is negative when scrolling up, hence the subtraction. Three events of -0.4 bring
    // pending_ to 0.4, 0.8 and 1.2: the third gives one step in and leaves 0.2 for the next event.
    // Truncating towards zero treats both directions alike.
    self->pending_ -= event->delta_y;
    steps = static_cast<int>(std::trunc(self->pending_));
    self->pending_ -= steps;
  }
  // At most one of these loops runs, depending on the sign of steps.
  for (; steps > 0; --steps) self->change(Window::Zoom::in);
  for (; steps < 0; ++steps) self->change(Window::Zoom::out);
  return TRUE;
}

}  // namespace zanfo::shell::gtk
