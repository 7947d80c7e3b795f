// One top-level window: its widget tree (menu bar above the web view), focus, and the capture
// and restoring of its placement. Its web view and navigation live in their own objects.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "config.hpp"
#include "shell/gtk/bridge_endpoint.hpp"
#include "shell/gtk/comforts.hpp"
#include "shell/gtk/navigation.hpp"
#include "shell/gtk/raise.hpp"
#include "shell/gtk/recovery.hpp"
#include "shell/gtk/signal_connections.hpp"
#include "shell/gtk/web_view.hpp"
#include "shell/placement_store.hpp"
#include "shell/shell.hpp"
#include "shell/zoom_store.hpp"

namespace zanfo::shell::gtk {

class ShellWindow;

// What a window needs of the application that owns it.
class WindowHost {
 public:
  virtual GtkApplication* gtk_application() = 0;
  virtual const Menu& menu() const = 0;
  virtual void menu_command(const std::string& id) = 0;
  virtual void quit() = 0;
  virtual PlacementStore* placement_store() = 0;
  // Writes the placement file soon, off the UI thread.
  virtual void save_placements() = 0;
  virtual ZoomStore* zoom_store() = 0;
  // Writes the zoom file soon, off the UI thread.
  virtual void save_zoom() = 0;
  virtual std::optional<std::filesystem::path> data_dir() const = 0;
  virtual void window_destroyed(ShellWindow* window) = 0;

 protected:
  ~WindowHost() = default;
};

class ShellWindow final : public Window, public std::enable_shared_from_this<ShellWindow> {
 public:
  ShellWindow(WindowHost& host, WindowOptions options)
      : host_(host), options_(std::move(options)) {}
  ~ShellWindow() override;

  // `icons`: the window icon in several sizes, or nothing.
  bool build(WebKitWebContext* context, GList* icons, const config::Settings& settings);

  const std::string& label() const override { return options_.label; }
  bool is_open() const override { return window_ != nullptr; }
  void evaluate_script(std::string script) override;
  void deliver_to_bridge(BridgeDelivery delivery, std::function<void()> done) override;
  bool has_focus() const override { return window_ && gtk_window_is_active(GTK_WINDOW(window_)); }
  void unminimize() override {
    if (window_) gtk_window_deiconify(GTK_WINDOW(window_));
  }
  void focus() override {
    if (window_) raise_window(GTK_WINDOW(window_));
  }
  // The first show also loads the start page, once the window is on the screen.
  void show() override;
  void close() override {
    if (window_) gtk_window_close(GTK_WINDOW(window_));
  }
  void zoom(Zoom change) override {
    if (comforts_) comforts_->zoom(change);
  }
  void find_in_page() override {
    if (comforts_) comforts_->find();
  }
  void print() override {
    if (comforts_) comforts_->print();
  }

  ::GtkWindow* native() const { return window_ ? GTK_WINDOW(window_) : nullptr; }
  void restore(const Placement& saved);
  // Records the current placement into the store; `save` writes the file now.
  void capture_placement(bool save);

 private:
  bool internal(const std::string& uri) const {
    return options_.navigation_policy && options_.navigation_policy(uri);
  }
  bool bridge(const std::string& uri) const {
    return options_.bridge_policy && options_.bridge_policy(uri);
  }
  const std::string& committed_uri() const;
  // Adds what the first load does not need (menu bar, find bar, the comforts around the page);
  // once.
  void furnish();
  void on_menu_item(const MenuItem& item);
  void schedule_save();
  void cancel_save();

  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);

  WindowHost& host_;
  WindowOptions options_;
  GtkWidget* window_ = nullptr;
  // The window's column of bars above the page; owned by the window.
  GtkWidget* box_ = nullptr;
  bool furnished_ = false;
  std::string local_scheme_;
  std::unique_ptr<WebView> web_view_;
  std::unique_ptr<Navigation> navigation_;
  std::unique_ptr<PageRecovery> recovery_;
  std::unique_ptr<Comforts> comforts_;
  guint save_timer_ = 0;
  // No position until one is read from the window or restored from a record.
  Placement placement_{.has_position = false};
  bool placement_known_ = false;
  std::unique_ptr<BridgeEndpoint> bridge_;
  // Set while a page shows an element full screen: that is the page's state, not the window's.
  bool page_fullscreen_ = false;
  // The start page, until the first show loads it.
  std::string start_uri_;
  SignalConnections signals_;
};

}  // namespace zanfo::shell::gtk
