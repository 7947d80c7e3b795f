// What a window does when its page is lost, so that it never stays dead: a crashed web process
// reloads the page (a few times a minute at most, then the built-in page that says the page
// stopped), a page of the service that fails to load gives way to the built-in page that says
// what failed, and a page that stops answering gets a bar offering to wait or to reload.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "config.hpp"
#include "shell/gtk/signal_connections.hpp"
#include "shell/page_rules.hpp"

namespace zanfo::shell::gtk {

class PageRecovery {
 public:
  PageRecovery(WebKitWebView* view, const config::Settings& settings,
               std::function<bool(const std::string& uri)> internal);
  ~PageRecovery();
  PageRecovery(const PageRecovery&) = delete;
  PageRecovery& operator=(const PageRecovery&) = delete;

  // The bar shown above the page while it does not answer; owned by its container.
  GtkWidget* bar() const { return bar_; }

  // Shows the built-in page of a load that was refused or lost before any page came, with the
  // reason in the words that page has texts for and the host it names.
  void show_failed(const std::string& reason, const std::string& host);

  // How long the page may go without answering before the bar offers a way out.
  static constexpr guint kUnresponsiveMs = 5000;

  // A load of the view failed and the navigation policy left it alone: a failed automatic
  // reload, or a service page that could not load, gives way to the built-in page. True when
  // it was handled here.
  bool load_failed(const std::string& uri, const GError* error);

 private:
  void crashed(WebKitWebProcessTerminationReason reason);
  // Shows this built-in page once the current load has ended.
  void show_page(std::string uri);
  void responsiveness_changed();
  void show_bar();
  void hide_bar();
  // Keys for the bar while it is shown, before the menu bar's letters and the hung page.
  bool handle_key(const GdkEventKey* event);
  void wait_longer();
  void reload_unresponsive();
  void cancel_timers();

  static void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static void on_responsive(GObject*, GParamSpec*, gpointer self);
  static void on_bar_response(GtkInfoBar*, gint response, gpointer self);
  static gboolean on_window_key(GtkWidget*, GdkEventKey* event, gpointer self);
  static void on_resource(WebKitWebView*, WebKitWebResource*, WebKitURIRequest*, gpointer self);
  static void on_probe_tls_errors(WebKitWebResource*, GTlsCertificate*, GTlsCertificateFlags,
                                  gpointer view);
  static void on_probe_failed(WebKitWebResource*, GError* error, gpointer view);
  void probe_not_secure();

  WebKitWebView* view_;
  config::Settings settings_;
  std::function<bool(const std::string&)> internal_;
  GtkWidget* bar_ = nullptr;
  GtkWidget* wait_button_ = nullptr;
  GtkWidget* reload_button_ = nullptr;
  // The window whose keys reach the bar first, once the bar has been shown in it.
  GtkWidget* key_window_ = nullptr;
  ReloadBudget reloads_;
  // Set from an automatic reload until its page has loaded: a failure then means the page
  // could not come back.
  bool reloading_ = false;
  const char* crash_reason_ = "other";
  // Set when the user chose to reload an unresponsive page: its process is ended first.
  bool reload_when_terminated_ = false;
  std::string pending_problem_;
  guint problem_source_ = 0;
  guint unresponsive_timer_ = 0;
  SignalConnections signals_;
};

}  // namespace zanfo::shell::gtk
