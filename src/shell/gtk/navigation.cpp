// Where a window's web view may go: navigation and new-window decisions, load events and
// failures, and the pages' permission requests.
#include "shell/gtk/navigation.hpp"

#include "shell/gtk/desktop.hpp"
#include "web_extension/navigation_gate.hpp"

namespace zanfo::shell::gtk {
namespace {

std::string action_uri(WebKitNavigationAction* action) {
  return webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
}

WebKitNavigationAction* navigation_action(WebKitPolicyDecision* decision) {
  return webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
}

// A mail or phone address starts a program of the user's: only the user's own click may do
// that, never a frame or a script by itself, whichever way it asks.
bool may_hand_over(WebKitNavigationAction* action, const std::string& scheme) {
  return (scheme != "mailto" && scheme != "tel") ||
         webkit_navigation_action_is_user_gesture(action);
}

// An address that asks for a new window goes to the system's handler; nothing opens inside.
void hand_over_new_window(WebKitNavigationAction* action) {
  std::string uri = action_uri(action);
  if (may_hand_over(action, scheme_of(uri))) open_external(uri);
}

}  // namespace

Navigation::Navigation(WebKitWebView* view, const config::Settings& settings, Hooks hooks)
    : view_(view),
      settings_(settings),
      local_scheme_(settings.local_scheme),
      local_host_(settings.local_host),
      hooks_(std::move(hooks)) {
  signals_.connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  signals_.connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  signals_.connect(view_, "create", G_CALLBACK(on_create), this);
  signals_.connect(view_, "permission-request", G_CALLBACK(on_permission_request), this);
  signals_.connect(view_, "user-message-received", G_CALLBACK(on_user_message), this);
}

gboolean Navigation::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<Navigation*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // Nothing here tells the main frame from a sub-frame: web addresses of the main frame are
      // decided in the web process before their request is sent (web_extension/), and on their
      // response should that extension be missing. Other schemes are decided now: left alone,
      // "mailto:" commits an error page, and no page may make us load a file or a foreign scheme.
      auto* action = navigation_action(decision);
      std::string uri = action_uri(action);
      std::string scheme = scheme_of(uri);
      if (scheme == "http" || scheme == "https") return FALSE;
      if (scheme == "about" || scheme == "data" || scheme == "blob") return FALSE;
      if (scheme == self->local_scheme_ && config::host_of(uri) == self->local_host_) {
        return FALSE;
      }
      webkit_policy_decision_ignore(decision);
      if ((scheme == "mailto" || scheme == "tel") && may_hand_over(action, scheme)) {
        open_external(uri);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      webkit_policy_decision_ignore(decision);
      hand_over_new_window(navigation_action(decision));
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
      std::string uri =
          webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      // Should the web process's gate be missing, plain http to the service is refused here,
      // once its answer has come but before the window shows it.
      if (config::is_insecure_internal(self->settings_, uri)) {
        webkit_policy_decision_ignore(decision);
        self->refused("tls", config::host_of(uri));
        return TRUE;
      }
      if (self->internal(uri)) return FALSE;
      webkit_policy_decision_ignore(decision);
      open_external(uri);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

void Navigation::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<Navigation*>(data);
  const char* raw = webkit_web_view_get_uri(view);
  std::string uri = raw ? raw : "";
  if (event == WEBKIT_LOAD_COMMITTED) self->committed_uri_ = uri;
  if (!self->hooks_.on_load) return;
  if (event == WEBKIT_LOAD_STARTED) {
    self->hooks_.on_load(uri, LoadEvent::started);
  } else if (event == WEBKIT_LOAD_FINISHED) {
    self->hooks_.on_load(uri, LoadEvent::finished);
  }
}

bool Navigation::load_failed(const std::string& failed, const GError* error) {
  // Our own cancellations end here too (a navigation the web process withheld fails as a policy
  // error); they need no error page and nothing more.
  if (error && (error->domain == WEBKIT_POLICY_ERROR ||
                g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))) {
    return true;
  }
  // A foreign address that failed before any response (no such host, no network) is still the
  // user's wish to open it: hand it over instead of showing an error in the window.
  if (!internal(failed) && openable_externally(failed)) {
    open_external(failed);
    return true;
  }
  return false;
}

gboolean Navigation::on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  auto* self = static_cast<Navigation*>(data);
  const char* name = webkit_user_message_get_name(message);
  const bool redirected = !g_strcmp0(name, web_extension::redirected_away_message);
  const bool insecure = !g_strcmp0(name, web_extension::insecure_message);
  if (!redirected && !insecure && g_strcmp0(name, web_extension::open_external_message)) {
    return FALSE;
  }
  // The web process cancelled a top-level navigation. It is not trusted with more than that:
  // only a foreign web address is handed on, and only an address that the rules refuse is
  // reported as refused.
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) return TRUE;
  std::string uri = g_variant_get_string(parameters, nullptr);
  if (insecure) {
    if (config::is_insecure_internal(self->settings_, uri)) {
      self->refused("tls", config::host_of(uri));
    }
    return TRUE;
  }
  std::string scheme = scheme_of(uri);
  if ((scheme != "http" && scheme != "https") || self->internal(uri)) return TRUE;
  open_external(uri);
  // The built-in page was handing the window over and the service sent it elsewhere (a login
  // on another domain): nothing more would happen in the window, so it says what did.
  if (redirected && self->settings_.is_local_origin(self->committed_uri_)) {
    self->refused("redirect", config::host_of(uri));
  }
  return TRUE;
}

GtkWidget* Navigation::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  // window.open: no window opens.
  hand_over_new_window(action);
  return nullptr;
}

gboolean Navigation::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                           gpointer) {
  // No page gets a permission: not the camera, the location, web notifications, nor the
  // clipboard (native code reads a pasted image itself and hands it to the pasting document).
  webkit_permission_request_deny(request);
  return TRUE;
}

}  // namespace zanfo::shell::gtk
