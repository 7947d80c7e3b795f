#include "shell/gtk/raise.hpp"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace zanfo::shell::gtk {
namespace {

// The token of the activation being handled on the UI thread, if any.
std::optional<std::string>& scoped_token() {
  static std::optional<std::string> token;
  return token;
}

constexpr const char* kUrgentUntilFocus = "zanfo-urgent-until-focus";

// The hint is the desktop's to show (a flashing task bar entry) until the user comes to the
// window; then it is taken back.
void demand_attention(::GtkWindow* window) {
  gtk_window_set_urgency_hint(window, TRUE);
  if (g_object_get_data(G_OBJECT(window), kUrgentUntilFocus)) return;
  gulong id = g_signal_connect(
      window, "focus-in-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer) -> gboolean {
        gtk_window_set_urgency_hint(GTK_WINDOW(widget), FALSE);
        auto handler = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(widget), kUrgentUntilFocus));
        g_object_set_data(G_OBJECT(widget), kUrgentUntilFocus, nullptr);
        g_signal_handler_disconnect(widget, handler);
        return FALSE;
      }),
      nullptr);
  g_object_set_data(G_OBJECT(window), kUrgentUntilFocus, GSIZE_TO_POINTER(id));
}

}  // namespace

ActivationScope::ActivationScope(std::optional<std::string> token)
    : previous_(std::move(scoped_token())) {
  scoped_token() = std::move(token);
}

ActivationScope::~ActivationScope() {
  scoped_token() = std::move(previous_);
}

void raise_window(::GtkWindow* window, std::optional<std::string> activation_token,
                  std::optional<guint32> timestamp) {
  if (!window) return;
  if (!activation_token) activation_token = scoped_token();
  if (activation_token && activation_token->empty()) activation_token.reset();
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (!activation_token && !gtk_window_is_active(window)) demand_attention(window);
#ifdef GDK_WINDOWING_WAYLAND
  if (activation_token && gdk && GDK_IS_WAYLAND_WINDOW(gdk)) {
    // The next focus request of this display carries the token.
    gdk_wayland_display_set_startup_notification_id(gdk_window_get_display(gdk),
                                                    activation_token->c_str());
  }
#endif
#ifdef GDK_WINDOWING_X11
  if (gdk && GDK_IS_X11_WINDOW(gdk)) {
    // An X11 startup notification identifier carries the launch's time.
    if (activation_token) gtk_window_set_startup_id(window, activation_token->c_str());
    if (!timestamp) timestamp = gdk_x11_get_server_time(gdk);
  }
#endif
  gtk_window_present_with_time(window, timestamp.value_or(GDK_CURRENT_TIME));
}

}  // namespace zanfo::shell::gtk
