// A window's page zoom: the menu's steps, Ctrl with the scroll wheel, and the level remembered
// for the window's label.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "shell/gtk/signal_connections.hpp"
#include "shell/shell.hpp"
#include "shell/zoom_store.hpp"

namespace zanfo::shell::gtk {

class PageZoom {
 public:
  // Sets the remembered level at once, so the first page already shows at it; the web view
  // keeps the level across navigations, the splash's hand-over included.
  // `save` writes the store's file.
  PageZoom(WebKitWebView* view, ZoomStore* store, std::string label, std::function<void()> save);
  PageZoom(const PageZoom&) = delete;
  PageZoom& operator=(const PageZoom&) = delete;

  void change(Window::Zoom change);

 private:
  void set(double level);
  static gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer self);

  WebKitWebView* view_;
  ZoomStore* store_;
  std::string label_;
  std::function<void()> save_;
  // Smooth scrolling reports fractions of a wheel step; a step is taken per whole one.
  double pending_ = 0;
  SignalConnections signals_;
};

}  // namespace zanfo::shell::gtk
