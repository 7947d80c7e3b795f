// The built-in pages' scheme: its requests answered from the embedded asset table.
#include "shell/gtk/local_scheme.hpp"

#include <libsoup/soup.h>

#include <string>

#include "assets/assets.hpp"
#include "shell/gtk/gobject_ptr.hpp"

namespace zanfo::shell::gtk {
namespace {

// Answers requests for the built-in pages from memory and registers the scheme that leads here.
// Registration hands WebKit a heap copy of the settings, which comes back as `data` with each
// request. A request for another host ends in an error; otherwise the asset's bytes are wrapped in
// a stream and sent with its headers.
void serve_local(WebKitURISchemeRequest* request, gpointer data) {
  const auto& settings = *static_cast<const config::Settings*>(data);
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  if (config::host_of(uri) != settings.local_host) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host");
    webkit_uri_scheme_request_finish_error(request, error);
    // Finishing with an error does not take ownership of it, so it is freed here.
    g_error_free(error);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = assets::serve(path ? path : "/", settings);
  // The string lives on the heap because the GBytes points into its buffer without copying; it is
  // deleted with the last reference, which may be after this function returns.
  auto* body = new std::string(std::move(served.bytes));
  GBytesPtr bytes(g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(
      stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
  webkit_uri_scheme_response_set_content_type(response.get(), served.content_type.c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", served.content_type.c_str());
  // Keeps the pages out of the HTTP cache, so each load asks for them again.
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  // The start page loads its module script and style sheet in CORS mode; they are its own.
  const std::string local_origin = settings.local_scheme + "://" + settings.local_host;
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", local_origin.c_str());
  if (served.content_security_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy",
                                served.content_security_policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

// The settings are copied, so the caller's object need not outlive this call; WebKit deletes the
// copy through the destroy callback.
void register_local_scheme(WebKitWebContext* context, const config::Settings& settings) {
  const char* scheme = settings.local_scheme.c_str();
  webkit_web_context_register_uri_scheme(
      context, scheme, serve_local, new config::Settings(settings),
      [](gpointer data) { delete static_cast<config::Settings*>(data); });
  auto* security = webkit_web_context_get_security_manager(context);
  // Local: no web page can load, frame, fetch or navigate to the built-in pages.
  webkit_security_manager_register_uri_scheme_as_local(security, scheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  // Lets CORS requests reach this scheme at all; the allow-origin header in serve_local then
  // admits the start page's own.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
}

}  // namespace zanfo::shell::gtk
