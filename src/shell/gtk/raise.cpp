// Bringing a window to the front: the launch's activation token or start-up id kept by the
// application subclass around each launch, and presenting with it or asking for attention.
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

// What the launch that is being handled brought: the desktop's activation token or X11 start-up
// id, which lets a window come to the front. Set around each activation and new-window action
// the application handles, for this process's own launch and for later ones.
std::string launch_token;

// A launch on Wayland brings its token in the environment; it is passed on with the launch's
// platform data and not handed down to the programs the windows start.
std::string own_activation_token;

struct ZanfoApplication {
  GtkApplication parent;
};
struct ZanfoApplicationClass {
  GtkApplicationClass parent_class;
};

G_DEFINE_TYPE(ZanfoApplication, zanfo_application, GTK_TYPE_APPLICATION)

void zanfo_application_init(ZanfoApplication*) {}

void launch_add_platform_data(GApplication* app, GVariantBuilder* builder) {
  G_APPLICATION_CLASS(zanfo_application_parent_class)->add_platform_data(app, builder);
  if (!own_activation_token.empty()) {
    g_variant_builder_add(builder, "{sv}", "activation-token",
                          g_variant_new_string(own_activation_token.c_str()));
  }
}

void launch_before_emit(GApplication* app, GVariant* platform_data) {
  // GTK 3 hands a "desktop-startup-id" to the display itself; an "activation-token" alone (as
  // newer launchers send it) is handed over the same way here.
  G_APPLICATION_CLASS(zanfo_application_parent_class)->before_emit(app, platform_data);
  launch_token.clear();
  const char* startup_id = nullptr;
  const char* token = nullptr;
  g_variant_lookup(platform_data, "desktop-startup-id", "&s", &startup_id);
  g_variant_lookup(platform_data, "activation-token", "&s", &token);
  if (startup_id && *startup_id) {
    launch_token = startup_id;
  } else if (token && *token) {
    launch_token = token;
    GdkDisplay* display = gdk_display_get_default();
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(display)) gdk_x11_display_set_startup_notification_id(display, token);
#endif
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(display)) {
      gdk_wayland_display_set_startup_notification_id(display, token);
    }
#endif
  }
}

void launch_after_emit(GApplication* app, GVariant* platform_data) {
  G_APPLICATION_CLASS(zanfo_application_parent_class)->after_emit(app, platform_data);
  launch_token.clear();
}

void zanfo_application_class_init(ZanfoApplicationClass* klass) {
  auto* app_class = G_APPLICATION_CLASS(klass);
  app_class->add_platform_data = launch_add_platform_data;
  app_class->before_emit = launch_before_emit;
  app_class->after_emit = launch_after_emit;
}

// How a window is brought to the front for a launch: the display holds the launch's token (and
// on X11 its time) by then, and presenting uses it; without one the window manager may keep the
// window behind others, and it asks for the user's attention instead of staying unseen (focus
// takes the hint away).
enum class Presenting { with_token = 1, without_token = 2 };
constexpr const char* kPresentOnMap = "zanfo-present-on-map";

void present(::GtkWindow* window, Presenting how) {
  gtk_window_deiconify(window);
  if (how == Presenting::with_token) return gtk_window_present(window);
  // With the display's current time, and marked as demanding attention until it has the focus.
  raise_window(window);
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

GType launching_application_get_type() {
  return zanfo_application_get_type();
}

void keep_own_activation_token() {
  if (const char* token = g_getenv("XDG_ACTIVATION_TOKEN")) {
    own_activation_token = token;
    g_unsetenv("XDG_ACTIVATION_TOKEN");
  }
}

void present_for_launch(::GtkWindow* window) {
  if (!window) return;
  const Presenting how = launch_token.empty() ? Presenting::without_token : Presenting::with_token;
  if (gtk_widget_get_mapped(GTK_WIDGET(window))) return present(window, how);
  // A window just shown is not on the screen yet and cannot take the focus: it is presented
  // once it is.
  g_object_set_data(G_OBJECT(window), kPresentOnMap, GINT_TO_POINTER(int(how)));
}

void present_if_waiting(::GtkWindow* window) {
  int how = GPOINTER_TO_INT(g_object_steal_data(G_OBJECT(window), kPresentOnMap));
  if (how != 0) present(window, Presenting(how));
}

}  // namespace zanfo::shell::gtk
