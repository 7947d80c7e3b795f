// Where a window's web view may go: the navigation policy of top-level pages, addresses that
// ask for a new window, load events, load failures and the pages' permission requests.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "config.hpp"
#include "shell/gtk/signal_connections.hpp"
#include "shell/shell.hpp"

namespace zanfo::shell::gtk {

class Navigation {
 public:
  struct Hooks {
    // True for the top-level addresses that stay in the window.
    std::function<bool(const std::string& uri)> internal;
    // Every main-frame load, with the address the view reports.
    std::function<void(const std::string& uri, LoadEvent)> on_load;
    // A top-level load the window refused or lost before any page came: `reason` in the words
    // the built-in failed page has texts for, `host` the one it names.
    std::function<void(const std::string& reason, const std::string& host)> on_refused;
  };

  Navigation(WebKitWebView* view, const config::Settings& settings, Hooks hooks);
  Navigation(const Navigation&) = delete;
  Navigation& operator=(const Navigation&) = delete;

  // The address of the document on screen. While a navigation is pending the web view already
  // reports its target, but the page that sends and receives is still this one.
  const std::string& committed_uri() const { return committed_uri_; }

  // A load of the view failed: the policy's own cancellations end here, and a foreign address
  // goes to the system instead of an error in the window. True when it was handled here; the
  // window asks this before anything else.
  bool load_failed(const std::string& uri, const GError* error);

 private:
  bool internal(const std::string& uri) const { return hooks_.internal && hooks_.internal(uri); }
  void refused(const std::string& reason, const std::string& host) const {
    if (hooks_.on_refused) hooks_.on_refused(reason, host);
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static gboolean on_user_message(WebKitWebView*, WebKitUserMessage*, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest*, gpointer self);

  WebKitWebView* view_;
  config::Settings settings_;
  std::string local_scheme_;
  std::string local_host_;
  Hooks hooks_;
  std::string committed_uri_;
  SignalConnections signals_;
};

}  // namespace zanfo::shell::gtk
