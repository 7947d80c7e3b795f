// The desktop outside the web view: notifications and their clicks, the folder picker,
// addresses handed to the system's handler, and the save dialog of downloads.
#include "shell/gtk/desktop.hpp"

#include <memory>

#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/raise.hpp"
#include "shell/recent_token.hpp"

namespace zanfo::shell::gtk {

bool open_external(const std::string& uri) {
  if (!openable_externally(uri)) return false;
  // Asynchronous: finding and starting the handler may take a while, and the window must not
  // wait for it. A failure is dropped, as no page may learn what the desktop has installed.
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        g_app_info_launch_default_for_uri_finish(result, &error);
        if (error) g_error_free(error);
      },
      nullptr);
  return true;
}

void send_notification(GApplication* app, const std::string& title, const std::string& body,
                       const std::string& window_label) {
  if (!app) return;
  GObjectPtr<GNotification> n(g_notification_new(title.c_str()));
  g_notification_set_body(n.get(), body.c_str());
  g_notification_set_default_action_and_target(n.get(), "app.show-window", "s",
                                               window_label.c_str());
  // The icon installed in the theme under the application's identifier; daemons that do not
  // look up the desktop entry show it from this name.
  GObjectPtr<GIcon> icon(g_themed_icon_new(g_application_get_application_id(app)));
  g_notification_set_icon(n.get(), icon.get());
  g_application_send_notification(app, nullptr, n.get());
}

namespace {

// What the click handler needs: the logic's callback and the latest token the notification
// server offered.
struct ClickState {
  std::function<void(const std::string&)> clicked;
  RecentToken token;
  GObjectPtr<GDBusConnection> bus;
  guint subscription = 0;
  ~ClickState() {
    if (bus && subscription) g_dbus_connection_signal_unsubscribe(bus.get(), subscription);
  }
};

// A notification server that takes part in activation sends a token for the click just before
// it reports the click; this GLib does not pass it on, so it is read here. Only the server that
// owns the name sends what is read.
void listen_for_activation_tokens(GApplication* app) {
  g_bus_get(
      G_BUS_TYPE_SESSION, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        GObjectPtr<GApplication> app(static_cast<GApplication*>(data));
        GObjectPtr<GDBusConnection> bus(g_bus_get_finish(result, nullptr));
        auto* state =
            static_cast<ClickState*>(g_object_get_data(G_OBJECT(app.get()), "zanfo-click"));
        if (!bus || !state || state->bus) return;
        state->bus = std::move(bus);
        state->subscription = g_dbus_connection_signal_subscribe(
            state->bus.get(), "org.freedesktop.Notifications", "org.freedesktop.Notifications",
            "ActivationToken", "/org/freedesktop/Notifications", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
               GVariant* parameters, gpointer data) {
              if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
              const gchar* token = nullptr;
              g_variant_get(parameters, "(u&s)", nullptr, &token);
              static_cast<ClickState*>(data)->token.offer(token, RecentToken::Clock::now());
            },
            state, nullptr);
      },
      g_object_ref(app));
}

}  // namespace

void on_notification_click(GApplication* app, std::function<void(const std::string&)> clicked) {
  auto* state = new ClickState();
  state->clicked = std::move(clicked);
  // The state lives as long as the application.
  g_object_set_data_full(G_OBJECT(app), "zanfo-click", state,
                         [](gpointer data) { delete static_cast<ClickState*>(data); });
  GObjectPtr<GSimpleAction> action(g_simple_action_new("show-window", G_VARIANT_TYPE_STRING));
  g_signal_connect(action.get(), "activate",
                   G_CALLBACK(+[](GSimpleAction*, GVariant* label, gpointer data) {
                     auto* state = static_cast<ClickState*>(data);
                     // The window the logic brings back is raised with the click's token.
                     ActivationScope activation(state->token.take(RecentToken::Clock::now()));
                     state->clicked(g_variant_get_string(label, nullptr));
                   }),
                   state);
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action.get()));
  listen_for_activation_tokens(app);
}

void pick_folder(::GtkWindow* parent, std::function<void(std::optional<std::string>)> done) {
  using Done = std::function<void(std::optional<std::string>)>;
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      nullptr, parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), g_get_home_dir());
  // The callback goes with the dialog, whether or not an answer ever comes.
  g_signal_connect_data(
      chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
        // Taken out first: letting the dialog go frees what holds it.
        Done callback = std::move(*static_cast<Done*>(data));
        std::optional<std::string> path;
        if (response == GTK_RESPONSE_ACCEPT) {
          GCharPtr file(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
          if (file) path = file.get();
        }
        g_object_unref(dialog);
        if (callback) callback(path);
      }),
      new Done(std::move(done)), [](gpointer data, GClosure*) { delete static_cast<Done*>(data); },
      GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

namespace {

void on_save_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* download = static_cast<WebKitDownload*>(data);
  GCharPtr uri(response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(dialog))
                                               : nullptr);
  if (uri) {
    webkit_download_set_destination(download, uri.get());
  } else {
    webkit_download_cancel(download);
  }
  // Also lets the download go (see decide_destination).
  g_object_unref(dialog);
}

// Answered later: the download waits until the user has chosen, and the window does not (no
// nested main loop inside WebKit's signal).
gboolean decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  GtkWidget* top = view ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
  ::GtkWindow* parent = top && GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(nullptr, parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
  if (suggested && *suggested) {
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), suggested);
  }
  // The download is held as long as the dialog, whether or not an answer ever comes.
  g_signal_connect_data(
      chooser, "response", G_CALLBACK(on_save_response), g_object_ref(download),
      [](gpointer data, GClosure*) { g_object_unref(data); }, GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  return TRUE;
}

}  // namespace

void ask_where_to_save_downloads(WebKitWebContext* context) {
  // Nothing a page (or a frame inside it) sends as a download is saved without the user
  // choosing where.
  g_signal_connect(context, "download-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                     g_signal_connect(download, "decide-destination",
                                      G_CALLBACK(decide_destination), nullptr);
                   }),
                   nullptr);
}

}  // namespace zanfo::shell::gtk
