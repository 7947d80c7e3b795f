// The web-view shell seam. Everything above it (the application logic in src/lib and the code
// bridge) talks to windows, web views and desktop facilities only through these interfaces, so
// the same logic runs on the GTK 3 + WebKitGTK backend, on a future WebView2 backend, and
// against the recording fake used by the unit tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "shell/bridge_delivery.hpp"

namespace zanfo::shell {

// One native top-level window and the one web view it holds. Every member is called on the UI
// thread only. A window object may outlive the native window (reader threads keep handles);
// once the window is closed every operation is a silent no-op.
class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;
  virtual bool is_open() const = 0;

  // Hands a script to the web view to run in the current top-level page of an internal host.
  // Never waits for it; scripts run in hand-over order; every failure is dropped.
  virtual void evaluate_script(std::string script) = 0;

  // Hands a reply or agent event of the code bridge to the page, as data. Only the top-level
  // document of the service origin or the local origin receives it, and a reply only the very
  // document that asked; that document checks both when it runs the delivery. Deliveries
  // reach the page in hand-over order, several at a time. `done`, when given, runs on the UI
  // thread once the page has run the delivery, or when it is dropped.
  virtual void deliver_to_bridge(BridgeDelivery delivery, std::function<void()> done = {}) = 0;

  virtual bool has_focus() const = 0;
  virtual void unminimize() = 0;
  virtual void focus() = 0;
  virtual void show() = 0;
  virtual void close() = 0;

  // The page's zoom, one step of the ladder at a time or back to its normal size.
  enum class Zoom { in, out, reset };
  virtual void zoom(Zoom change) = 0;
  // Opens the find bar above the page.
  virtual void find_in_page() = 0;
  // Opens the system's print dialog for the page on screen.
  virtual void print() = 0;
};

using WindowPtr = std::shared_ptr<Window>;

// Failures are values: operations that may fail visibly say why.
using zanfo::Result;

// What the page-load hook learns about a page load.
enum class LoadEvent { started, finished };

// How a window is to be built.
struct WindowOptions {
  std::string label;
  std::string start_path;  // a path of the local origin, for instance "index.html"
  std::string title;       // the window icon is the application's own, compiled into the backend
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool visible = false;
  // Asked before every top-level navigation; true allows it, false cancels it.
  std::function<bool(const std::string& uri)> navigation_policy;
  // True for the addresses whose top-level pages may talk to native code.
  std::function<bool(const std::string& uri)> bridge_policy;
  // Called for every main-frame load of the window's web view.
  std::function<void(const WindowPtr&, const std::string& uri, LoadEvent)> on_page_load;
  // Called with every text message the top-level page of a bridge origin posts, and the
  // token of the document that posted it (replies name it).
  std::function<void(const WindowPtr&, std::string document, std::string message)> on_page_message;
};

// Facilities and the window registry: the application handle as the logic above sees it.
class Shell {
 public:
  virtual ~Shell() = default;

  // The one FIFO queue onto the UI thread. Safe from any thread; tasks run in posting order.
  virtual void post(std::function<void()> task) = 0;
  virtual bool on_ui_thread() const = 0;

  // Window registry, by label, in creation order.
  virtual std::vector<WindowPtr> windows() const = 0;
  virtual WindowPtr find_window(const std::string& label) const = 0;
  // Builds, but does not show, a window. A label already in use is refused.
  virtual Result<WindowPtr> build_window(const WindowOptions& options) = 0;
  // Restores the saved placement of the window's label, if any. Call before the first show.
  virtual void restore_placement(const WindowPtr& window) = 0;

  // Desktop facilities. Failures are dropped.
  // A click on the notification brings back the window labelled `window_label` (or another
  // window when that one has closed).
  virtual void notify(const std::string& title, const std::string& body,
                      const std::string& window_label) = 0;
  // Opens a folder picker without blocking; `done` runs on the UI thread with the chosen
  // folder's full path, or nothing when the user cancels.
  virtual void pick_folder(const WindowPtr& parent,
                           std::function<void(std::optional<std::string>)> done) = 0;
  // Hands an http, https, mailto or tel address to the system's default handler.
  virtual bool open_external(const std::string& uri) = 0;

  // The per-user application data folder joined with the application identifier, or nothing
  // when it cannot be resolved. Not created here.
  virtual std::optional<std::filesystem::path> data_dir() const = 0;

  virtual void quit() = 0;

  // The web-view shell's name and version, as the about card shows them.
  virtual std::string shell_name() const = 0;
  virtual std::string shell_version() const = 0;
};

// The application menu, shown in every window's menu bar.
struct MenuItem {
  enum class Kind { command, separator, predefined };
  // Items whose behaviour is the shell's own; the menu gives them only a label.
  enum class Predefined { none, close_window, quit, undo, redo, cut, copy, paste, select_all };

  Kind kind = Kind::command;
  std::string id;           // command items: the id handed to the command handler
  std::string text;         // the label
  std::string accelerator;  // command items: for instance "CmdOrCtrl+N"; empty for none
  // Further keys for the same command, not shown in the menu (for instance "CmdOrCtrl+=").
  std::vector<std::string> more_accelerators;
  // The page sees the key first; the command runs only for a key the page left alone.
  bool page_first = false;
  Predefined predefined = Predefined::none;
  bool enabled = true;
};

struct Submenu {
  std::string text;
  bool enabled = true;
  std::vector<MenuItem> items;
};

struct Menu {
  std::vector<Submenu> submenus;
};

// What the application logic hands the event loop.
struct RunHooks {
  // Runs once when the loop is ready; an error ends the program (the start-up hook).
  std::function<Result<bool>()> on_ready;
  // A window has been destroyed (not merely asked to close).
  std::function<void(const std::string& label)> on_window_destroyed;
  // The application is exiting.
  std::function<void()> on_exit;
  // The user clicked a notification shown for the window labelled `window_label`.
  std::function<void(const std::string& window_label)> on_notification_activated;
  // The desktop asked the running program for a new window (the launcher's "Nova janela").
  std::function<void()> on_new_window;
};

// The application handle together with its event loop.
class Application : public Shell {
 public:
  // Installs the menu of every window and the one handler of its command items. Called once,
  // before run(); a malformed menu is refused.
  virtual Result<bool> set_menu(const Menu& menu,
                                std::function<void(const std::string& id)> on_command) = 0;

  // Runs the event loop on the calling thread until the last window has closed or quit() was
  // called; returns the process exit status.
  virtual int run(RunHooks hooks) = 0;
};

}  // namespace zanfo::shell
