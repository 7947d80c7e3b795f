// The navigation gate, loaded into every web process of the program's web context: a top-level
// navigation (link, script, form, redirect) to a foreign host is cancelled before its request
// leaves the machine, and its address is handed to the program, which gives it to the system
// handler; one in plain http to an internal host that is not a loopback host is cancelled too,
// and the program shows why. Frames load in place. The program's own decide-policy handler cannot
// do this: nothing there tells the main frame from a frame.
#include <webkit2/webkit-web-extension.h>

#include <string>

#include "config.hpp"
#include "web_extension/navigation_gate.hpp"

namespace {

// Set once from the program's initialisation data; without it the extension does nothing.
zanfo::config::Settings* settings = nullptr;

bool web_address(const std::string& uri) {
  return uri.starts_with("http://") || uri.starts_with("https://");
}

// True for the request of the main frame's main resource. At send time the page's address is
// already that of the provisional main-frame load: the request's own address, or for a
// redirect the address that answered with it. Frames never change the page's address, and
// where the engine sends fetch metadata it must name a document (a frame says "iframe").
bool main_frame_navigation(WebKitWebPage* page, WebKitURIRequest* request,
                           WebKitURIResponse* redirected_response) {
  const char* page_uri = webkit_web_page_get_uri(page);
  if (!page_uri) return false;
  const char* loading = redirected_response ? webkit_uri_response_get_uri(redirected_response)
                                            : webkit_uri_request_get_uri(request);
  if (!loading || std::string(loading) != page_uri) return false;
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* dest = headers ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr;
  return !dest || std::string(dest) == "document";
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request,
                         WebKitURIResponse* redirected_response, gpointer) {
  const std::string uri = webkit_uri_request_get_uri(request);
  if (!web_address(uri)) return FALSE;
  const bool insecure = zanfo::config::is_insecure_internal(*settings, uri);
  if (!insecure && zanfo::config::is_internal_host(*settings, uri)) return FALSE;
  if (!main_frame_navigation(page, request, redirected_response)) return FALSE;
  const char* message = insecure              ? zanfo::web_extension::insecure_message
                        : redirected_response ? zanfo::web_extension::redirected_away_message
                                              : zanfo::web_extension::open_external_message;
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(message, g_variant_new_string(uri.c_str())), nullptr, nullptr,
      nullptr);
  // A redirect is cancelled by returning TRUE: the load fails as cancelled and the page stays.
  // A first request cancelled that way would commit an empty document instead; so it is turned
  // into an address that fails before anything is sent.
  if (redirected_response) return TRUE;
  webkit_uri_request_set_uri(request, zanfo::web_extension::withheld_uri);
  return FALSE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, const GVariant* data) {
  auto* variant = const_cast<GVariant*>(data);
  if (settings || !variant ||
      !g_variant_is_of_type(variant, G_VARIANT_TYPE(zanfo::web_extension::settings_format))) {
    return;
  }
  const char* domain = nullptr;
  const char* local_host = nullptr;
  g_variant_get(variant, "(&s&s)", &domain, &local_host);
  // Lives as long as the web process.
  settings = new zanfo::config::Settings();
  settings->service_domain = domain;
  settings->local_host = local_host;
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
