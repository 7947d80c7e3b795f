// The baseline of the bridge benchmarks: the smallest WebKitGTK window that loads a page and
// talks to it the plain ways, with nothing else around it.
//
//   bridge-window URL MODE [LINES_FILE | FILE]
//
// MODE "line":  reads LINES_FILE on a thread and evaluates one script per line,
//               window.__emit(JSON.parse("<line>")), posted to the main loop per line;
// MODE "batch": the same, 100 lines per evaluation;
// MODE "array": every turn of the loop, everything read so far as one JSON array text parsed by
//               window.__emitAll;
// MODE "echo":  a bare message handler "bench" that answers each message at once by evaluating
//               window.__answer(<the message>).
// MODE "echo-file": the same answer, after a worker thread has read and parsed the small JSON
//               file FILE, handed over and back through a condition variable and the main loop:
//               the least a window pays for keeping file reads off its UI thread.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

WebKitWebView* view = nullptr;
std::string mode;
std::mutex mutex;
std::vector<std::string> pending;
bool scheduled = false;

std::string literal(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void evaluate(const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

gboolean flush(gpointer) {
  std::vector<std::string> lines;
  {
    std::lock_guard lock(mutex);
    lines.swap(pending);
    scheduled = false;
  }
  if (mode == "array") {
    std::string array = "[";
    for (const auto& l : lines) {
      if (array.size() > 1) array += ',';
      array += literal(l);
    }
    array += "]";
    evaluate("window.__emitAll(" + literal(array) + ")");
    return G_SOURCE_REMOVE;
  }
  const std::size_t per = mode == "batch" ? 100 : 1;
  for (std::size_t i = 0; i < lines.size(); i += per) {
    std::string script;
    for (std::size_t j = i; j < lines.size() && j < i + per; ++j) {
      script += "window.__emit(JSON.parse(" + literal(lines[j]) + "));";
    }
    evaluate(script);
  }
  return G_SOURCE_REMOVE;
}

void read_lines(std::string file) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::lock_guard lock(mutex);
    pending.push_back(line);
    if (!scheduled) {
      scheduled = true;
      g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, flush, nullptr, nullptr);
    }
  }
}

std::string file_to_read;
std::condition_variable wake;
std::deque<std::string> asked;

void answer(std::string text) {
  evaluate("window.__answer(" + literal(text) + ")");
}

void read_files() {
  while (true) {
    std::string text;
    {
      std::unique_lock lock(mutex);
      wake.wait(lock, [] { return !asked.empty(); });
      text = std::move(asked.front());
      asked.pop_front();
    }
    std::ifstream in(file_to_read, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Read as the program reads its bindings; the answer is the message, as for "echo".
    if (nlohmann::json::parse(content, nullptr, false).is_discarded()) content.clear();
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
          auto* text = static_cast<std::string*>(data);
          answer(std::move(*text));
          delete text;
          return G_SOURCE_REMOVE;
        },
        new std::string(std::move(text)), nullptr);
  }
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  gchar* text = jsc_value_to_string(value);
  if (mode == "echo-file") {
    {
      std::lock_guard lock(mutex);
      asked.emplace_back(text ? text : "");
    }
    wake.notify_one();
  } else {
    answer(text ? text : "");
  }
  g_free(text);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 3) return 2;
  mode = argv[2];
  if (mode == "echo-file" && argc > 3) {
    file_to_read = argv[3];
    std::thread(read_files).detach();
  }
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(ucm, "bench");
  g_signal_connect(ucm, "script-message-received::bench", G_CALLBACK(on_message), nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm, nullptr));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     // Lines start flowing once the page can count them.
                     if (event == WEBKIT_LOAD_FINISHED && data && mode != "echo-file") {
                       std::thread(read_lines, std::string(static_cast<char*>(data))).detach();
                     }
                   }),
                   argc > 3 ? argv[3] : nullptr);
  webkit_web_view_load_uri(view, argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
