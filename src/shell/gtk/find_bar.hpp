// The find bar above a window's page: WebKit's find controller, case-insensitive and wrapping
// round, with the number of matches.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/gtk/signal_connections.hpp"

namespace zanfo::shell::gtk {

class FindBar {
 public:
  explicit FindBar(WebKitWebView* view);
  FindBar(const FindBar&) = delete;
  FindBar& operator=(const FindBar&) = delete;

  // The bar, to be packed above the web view; owned by its container.
  GtkWidget* widget() const { return bar_; }
  // Shows the bar (or brings the focus back to it) with its text selected.
  void open();
  // Ctrl+G and Ctrl+Shift+G while the bar is open, wherever the focus is; true when taken.
  bool handle_key(const GdkEventKey* event);

 private:
  void search();
  void step(int direction);
  void closed();
  void show_count();

  static void on_found(WebKitFindController*, guint count, gpointer self);
  static void on_counted(WebKitFindController*, guint count, gpointer self);
  static void on_failed(WebKitFindController*, gpointer self);

  WebKitWebView* view_;
  WebKitFindController* finder_;
  GtkWidget* bar_;
  GtkWidget* entry_;
  GtkWidget* count_;
  guint matches_ = 0;
  guint current_ = 0;
  SignalConnections signals_;
};

}  // namespace zanfo::shell::gtk
