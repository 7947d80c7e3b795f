// Where a window's web view may go: the navigation policy of top-level pages, addresses that
// ask for a new window, load events, load failures and the pages' permission requests.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "config.hpp"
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
  ~Navigation();
  Navigation(const Navigation&) = delete;
  Navigation& operator=(const Navigation&) = delete;

  // The address of the document on screen. While a navigation is pending the web view already
  // reports its target, but the page that sends and receives is still this one.
  const std::string& committed_uri() const { return committed_uri_; }

  // The view is being destroyed: no signal reaches the hooks afterwards.
  void detach();

 private:
  bool internal(const std::string& uri) const { return hooks_.internal && hooks_.internal(uri); }
  void refused(const std::string& reason, const std::string& host) const {
    if (hooks_.on_refused) hooks_.on_refused(reason, host);
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                 gpointer self);
  static gboolean on_user_message(WebKitWebView*, WebKitUserMessage*, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest*, gpointer self);

  WebKitWebView* view_;
  config::Settings settings_;
  std::string local_scheme_;
  std::string local_host_;
  Hooks hooks_;
  std::string committed_uri_;
};

}  // namespace zanfo::shell::gtk
