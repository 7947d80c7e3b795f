// What a window adds around its page, each from its own file: the zoom, the find bar, printing,
// the history keys and buttons, the trimmed context menu, and the menu keys that reach the page
// before they run their command.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/gtk/find_bar.hpp"
#include "shell/gtk/menu_bar.hpp"
#include "shell/gtk/signal_connections.hpp"
#include "shell/gtk/zoom.hpp"
#include "shell/shell.hpp"

namespace zanfo::shell::gtk {

class Comforts {
 public:
  struct Setup {
    ZoomStore* zoom_store = nullptr;
    std::function<void()> save_zoom;
    std::string label;
    std::string local_scheme;
    std::filesystem::path print_settings;
    std::vector<PageFirstKey> page_first_keys;
    std::function<void(const MenuItem&)> activate;
  };

  // Call before the first page loads, so that the remembered zoom applies to it.
  Comforts(GtkWidget* window, WebKitWebView* view, Setup setup);
  Comforts(const Comforts&) = delete;
  Comforts& operator=(const Comforts&) = delete;

  GtkWidget* find_bar() const { return find_bar_.widget(); }
  void zoom(Window::Zoom change) { zoom_.change(change); }
  void find() { find_bar_.open(); }
  void print();

 private:
  // Keys reach the window's own handler here only after the page and every widget declined
  // them: WebKit hands a key the page did not cancel back to GTK.
  static gboolean on_key_left_over(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean on_key_first(GtkWidget*, GdkEventKey* event, gpointer self);

  GtkWidget* window_;
  WebKitWebView* view_;
  Setup setup_;
  PageZoom zoom_;
  FindBar find_bar_;
  SignalConnections signals_;
};

}  // namespace zanfo::shell::gtk
