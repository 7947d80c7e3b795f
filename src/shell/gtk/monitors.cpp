// Keeping a restored placement on the connected monitors' work areas, read from GDK.
#include "shell/gtk/monitors.hpp"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <vector>

#include "shell/screen_fit.hpp"

namespace zanfo::shell::gtk {

Placement on_screen(Placement p) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return p;
  std::vector<Rect> areas;
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkRectangle r;
    gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &r);
    areas.push_back({r.x, r.y, r.width, r.height});
  }
  Rect now = fit_on_screen({p.x, p.y, p.width, p.height}, areas);
  p.x = now.x;
  p.y = now.y;
  p.width = now.width;
  p.height = now.height;
  // A maximised window comes back to where it was before: that place must be on screen too.
  Rect before = fit_on_screen({p.prev_x, p.prev_y, p.width, p.height}, areas);
  p.prev_x = before.x;
  p.prev_y = before.y;
  return p;
}

bool window_positions_exist() {
#ifdef GDK_WINDOWING_WAYLAND
  GdkDisplay* display = gdk_display_get_default();
  if (display && GDK_IS_WAYLAND_DISPLAY(display)) return false;
#endif
  return true;
}

}  // namespace zanfo::shell::gtk
