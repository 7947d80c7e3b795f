#include "shell/gtk/raise.hpp"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace zanfo::shell::gtk {

void present_now(::GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
#ifdef GDK_WINDOWING_X11
  if (gdk && GDK_IS_X11_WINDOW(gdk)) {
    gtk_window_present_with_time(window, gdk_x11_get_server_time(gdk));
    return;
  }
#endif
  gtk_window_present(window);
}

}  // namespace zanfo::shell::gtk
