// Keeping a window's page alive: a crashed web process, a failed load of a service page, and a
// page that stops answering.
#include "shell/gtk/recovery.hpp"

#include "shell/gtk/gobject_ptr.hpp"

namespace zanfo::shell::gtk {
namespace {

enum BarResponse { kWait = 1, kReload = 2 };

// Where a view keeps its recovery, for the handlers of its resources, which may outlive it.
constexpr const char* kRecoveryKey = "zanfo-page-recovery";

// Why a load failed, in the words the built-in page has texts for.
const char* failure_reason(const GError* error) {
  if (!error) return "other";
  if (error->domain == G_RESOLVER_ERROR) return "dns";
  if (error->domain == G_TLS_ERROR) return "tls";
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CONNECTION_REFUSED:
        return "refused";
      case G_IO_ERROR_TIMED_OUT:
        return "timeout";
      case G_IO_ERROR_NETWORK_UNREACHABLE:
      case G_IO_ERROR_HOST_UNREACHABLE:
        return "network";
      default:
        break;
    }
  }
  return "other";
}

}  // namespace

PageRecovery::PageRecovery(WebKitWebView* view, const config::Settings& settings,
                           std::function<bool(const std::string& uri)> internal)
    : view_(view), settings_(settings), internal_(std::move(internal)) {
  static constexpr const char* kQuestion = "A página não está respondendo";
  bar_ = gtk_info_bar_new();
  gtk_info_bar_set_message_type(GTK_INFO_BAR(bar_), GTK_MESSAGE_WARNING);
  GtkWidget* text = gtk_label_new(kQuestion);
  gtk_widget_show(text);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar_))), text);
  wait_button_ = gtk_info_bar_add_button(GTK_INFO_BAR(bar_), "_Esperar", kWait);
  reload_button_ = gtk_info_bar_add_button(GTK_INFO_BAR(bar_), "_Recarregar", kReload);
  // A screen reader says the question when the focus comes to the bar's buttons: the bar is an
  // alert of that name, and each button is described by it.
  AtkObject* accessible = gtk_widget_get_accessible(bar_);
  atk_object_set_role(accessible, ATK_ROLE_ALERT);
  atk_object_set_name(accessible, kQuestion);
  for (GtkWidget* button : {wait_button_, reload_button_}) {
    atk_object_set_description(gtk_widget_get_accessible(button), kQuestion);
  }
  // Hidden until a page stops answering, whatever shows the window.
  gtk_widget_set_no_show_all(bar_, TRUE);
  signals_.connect(bar_, "response", G_CALLBACK(on_bar_response), this);

  signals_.connect(view_, "web-process-terminated", G_CALLBACK(on_terminated), this);
  signals_.connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  signals_.connect(view_, "notify::is-web-process-responsive", G_CALLBACK(on_responsive), this);
  signals_.connect(view_, "resource-load-started", G_CALLBACK(on_resource), this);
  g_object_set_data(G_OBJECT(view_), kRecoveryKey, this);
}

// Goes with the window's widgets (or before them), while its view is still there.
PageRecovery::~PageRecovery() {
  cancel_timers();
  if (problem_source_) g_source_remove(problem_source_);
  g_object_set_data(G_OBJECT(view_), kRecoveryKey, nullptr);
}

void PageRecovery::crashed(WebKitWebProcessTerminationReason reason) {
  cancel_timers();
  hide_bar();
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
    // Ended on purpose: only the user's reload of an unresponsive page comes back by itself.
    if (reload_when_terminated_) {
      reload_when_terminated_ = false;
      webkit_web_view_reload(view_);
    }
    return;
  }
  crash_reason_ = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory" : "other";
  if (reloads_.take(ReloadBudget::Clock::now())) {
    reloading_ = true;
    webkit_web_view_reload(view_);
    return;
  }
  reloading_ = false;
  // A process that cannot even show the built-in page is not started again and again.
  const char* current = webkit_web_view_get_uri(view_);
  if (current && is_stopped_page(settings_, current)) return;
  show_page(stopped_page_uri(settings_, crash_reason_));
}

bool PageRecovery::load_failed(const std::string& uri, const GError* error) {
  if (reloading_) {
    reloading_ = false;
    show_page(stopped_page_uri(settings_, crash_reason_));
    return true;
  }
  // The built-in pages themselves and addresses that are not the service's keep the engine's
  // own handling.
  if (settings_.is_local_origin(uri) || !internal_ || !internal_(uri)) return false;
  std::string scheme = uri.substr(0, uri.find(':'));
  if (scheme != "http" && scheme != "https") return false;
  show_page(failed_page_uri(settings_, failure_reason(error), config::host_of(uri)));
  return true;
}

void PageRecovery::show_failed(const std::string& reason, const std::string& host) {
  show_page(failed_page_uri(settings_, reason, host));
}

void PageRecovery::probe_not_secure() {
  show_failed("tls", config::host_of(settings_.service_origin));
}

void PageRecovery::show_page(std::string uri) {
  // Loaded once the failed or lost load has finished, so that its last events do not reach
  // the new page.
  pending_problem_ = std::move(uri);
  if (problem_source_) return;
  problem_source_ = g_idle_add(
      [](gpointer data) -> gboolean {
        auto* self = static_cast<PageRecovery*>(data);
        self->problem_source_ = 0;
        if (self->view_) webkit_web_view_load_uri(self->view_, self->pending_problem_.c_str());
        return G_SOURCE_REMOVE;
      },
      this);
}

void PageRecovery::responsiveness_changed() {
  if (webkit_web_view_get_is_web_process_responsive(view_)) {
    cancel_timers();
    hide_bar();
    return;
  }
  if (unresponsive_timer_ || gtk_widget_get_visible(bar_)) return;
  unresponsive_timer_ = g_timeout_add(
      kUnresponsiveMs,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<PageRecovery*>(data);
        self->unresponsive_timer_ = 0;
        if (self->view_ && !webkit_web_view_get_is_web_process_responsive(self->view_)) {
          self->show_bar();
        }
        return G_SOURCE_REMOVE;
      },
      this);
}

void PageRecovery::show_bar() {
  if (!bar_) return;
  gtk_widget_show(bar_);
  // The hung page would swallow every key but the window's own: the focus goes to the bar,
  // where Enter, Space and Tab work, and a screen reader reads the question with the button.
  gtk_widget_grab_focus(wait_button_);
  GtkWidget* window = gtk_widget_get_toplevel(bar_);
  if (!key_window_ && GTK_IS_WINDOW(window)) {
    key_window_ = window;
    signals_.connect(key_window_, "key-press-event", G_CALLBACK(on_window_key), this);
  }
}

void PageRecovery::hide_bar() {
  if (!bar_ || !gtk_widget_get_visible(bar_)) return;
  GtkWidget* window = gtk_widget_get_toplevel(bar_);
  GtkWidget* focus = GTK_IS_WINDOW(window) ? gtk_window_get_focus(GTK_WINDOW(window)) : nullptr;
  bool had_focus = focus && gtk_widget_is_ancestor(focus, bar_);
  gtk_widget_hide(bar_);
  if (had_focus && view_) gtk_widget_grab_focus(GTK_WIDGET(view_));
}

bool PageRecovery::handle_key(const GdkEventKey* event) {
  if (!bar_ || !gtk_widget_get_visible(bar_)) return false;
  auto mods = event->state & gtk_accelerator_get_default_mod_mask();
  guint key = gdk_keyval_to_lower(event->keyval);
  // The bar's own letters come before the menu bar's ("_Editar" shares the E of "_Esperar").
  if (mods == GDK_MOD1_MASK && (key == GDK_KEY_e || key == GDK_KEY_r)) {
    gtk_info_bar_response(GTK_INFO_BAR(bar_), key == GDK_KEY_e ? kWait : kReload);
    return true;
  }
  // Tab from the hung page, which cannot move the focus itself, goes to the bar.
  bool tab = key == GDK_KEY_Tab || key == GDK_KEY_ISO_Left_Tab || key == GDK_KEY_KP_Tab;
  if (tab && view_ && gtk_widget_has_focus(GTK_WIDGET(view_))) {
    bool back = key == GDK_KEY_ISO_Left_Tab || (mods & GDK_SHIFT_MASK);
    gtk_widget_grab_focus(back ? reload_button_ : wait_button_);
    return true;
  }
  return false;
}

gboolean PageRecovery::on_window_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  return static_cast<PageRecovery*>(data)->handle_key(event);
}

void PageRecovery::wait_longer() {
  hide_bar();
  // Still busy: the question comes back after the same time again.
  responsiveness_changed();
}

void PageRecovery::reload_unresponsive() {
  hide_bar();
  cancel_timers();
  // A busy process would not take the reload; it is ended, and the page comes back in a new one.
  reload_when_terminated_ = true;
  webkit_web_view_terminate_web_process(view_);
}

void PageRecovery::cancel_timers() {
  if (unresponsive_timer_) g_source_remove(unresponsive_timer_);
  unresponsive_timer_ = 0;
}

void PageRecovery::on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                 gpointer data) {
  static_cast<PageRecovery*>(data)->crashed(reason);
}

void PageRecovery::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<PageRecovery*>(data);
  // A reloaded page that got this far has come back; a failure reaches this object before the
  // end of its load.
  if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) self->reloading_ = false;
}

void PageRecovery::on_responsive(GObject*, GParamSpec*, gpointer data) {
  static_cast<PageRecovery*>(data)->responsiveness_changed();
}

void PageRecovery::on_resource(WebKitWebView* view, WebKitWebResource* resource, WebKitURIRequest*,
                               gpointer data) {
  auto* self = static_cast<PageRecovery*>(data);
  // Only what a built-in page asks of the service is watched: the splash's probe. Its answer is
  // opaque to the page, which cannot tell a certificate fault from a link that is down; the
  // window must say that the connection is not secure, and still offer no way around it.
  const char* page = webkit_web_view_get_uri(view);
  const char* uri = webkit_web_resource_get_uri(resource);
  if (!page || !uri || !self->settings_.is_local_origin(page)) return;
  if (!std::string_view(uri).starts_with(self->settings_.service_origin + "/")) return;
  g_signal_connect_object(resource, "failed-with-tls-errors", G_CALLBACK(on_probe_tls_errors), view,
                          GConnectFlags(0));
  g_signal_connect_object(resource, "failed", G_CALLBACK(on_probe_failed), view, GConnectFlags(0));
}

void PageRecovery::on_probe_tls_errors(WebKitWebResource*, GTlsCertificate*, GTlsCertificateFlags,
                                       gpointer view) {
  auto* self = static_cast<PageRecovery*>(g_object_get_data(G_OBJECT(view), kRecoveryKey));
  if (self) self->probe_not_secure();
}

void PageRecovery::on_probe_failed(WebKitWebResource*, GError* error, gpointer view) {
  if (!error || error->domain != G_TLS_ERROR) return;
  auto* self = static_cast<PageRecovery*>(g_object_get_data(G_OBJECT(view), kRecoveryKey));
  if (self) self->probe_not_secure();
}

void PageRecovery::on_bar_response(GtkInfoBar*, gint response, gpointer data) {
  auto* self = static_cast<PageRecovery*>(data);
  if (response == kReload) {
    self->reload_unresponsive();
  } else {
    self->wait_longer();
  }
}

}  // namespace zanfo::shell::gtk
