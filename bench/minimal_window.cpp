// The baseline of the start-up benchmark: the smallest WebKitGTK program that shows the same
// start page from the same embedded table, with nothing else around it. Built a second time with
// ZANFO_BENCH_SANDBOXED, its web process runs in the engine's bubblewrap sandbox as the
// program's does: the difference between the two is what the confinement costs.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>
#include <variant>

#include "assets/assets.hpp"
#include "config.hpp"

namespace {

zanfo::config::Settings settings;

void serve(WebKitURISchemeRequest* request, gpointer) {
  auto served = zanfo::assets::serve(webkit_uri_scheme_request_get_path(request), settings);
  GBytes* bytes = g_bytes_new(served.bytes.data(), served.bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(served.bytes.size()));
  webkit_uri_scheme_response_set_content_type(response, served.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  const std::string origin = settings.local_scheme + "://" + settings.local_host;
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin.c_str());
  if (served.content_security_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy",
                                served.content_security_policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  auto loaded =
      zanfo::config::settings_from_environment([](const char* n) { return std::getenv(n); });
  if (loaded.index() != 0) return 2;
  settings = std::get<zanfo::config::Settings>(loaded);

  WebKitWebContext* context = webkit_web_context_get_default();
#ifdef ZANFO_BENCH_SANDBOXED
  webkit_web_context_set_sandbox_enabled(context, TRUE);
#endif
  webkit_web_context_register_uri_scheme(context, settings.local_scheme.c_str(), serve, nullptr,
                                         nullptr);
  webkit_security_manager_register_uri_scheme_as_local(
      webkit_web_context_get_security_manager(context), settings.local_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), settings.local_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(
      webkit_web_context_get_security_manager(context), settings.local_scheme.c_str());

  // The start page reads the service origin from this global, as in the program.
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  std::string origin_script = "window.__zanfoServiceOrigin = \"" + settings.service_origin + "\";";
  WebKitUserScript* script =
      webkit_user_script_new(origin_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  // The benchmark finds the window it watches for its first frame by this title.
  gtk_window_set_title(GTK_WINDOW(window), "Zanfo");
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", ucm, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), settings.local_uri("index.html").c_str());
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
