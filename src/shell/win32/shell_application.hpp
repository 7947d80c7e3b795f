// The seam's application on Windows: the Win32 half (the loop, the windows, the menu and their
// placement) with the one WebView2 environment, the registry of the seam's windows, and the
// desktop facilities.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config.hpp"
#include "shell/background_writer.hpp"
#include "shell/page_rules.hpp"
#include "shell/shell.hpp"
#include "shell/win32/application.hpp"
#include "shell/win32/desktop.hpp"
#include "shell/win32/loop_timers.hpp"
#include "shell/win32/notifier.hpp"
#include "shell/win32/off_thread.hpp"
#include "shell/win32/shell_window.hpp"
#include "shell/win32/single_instance.hpp"
#include "shell/win32/webview2_loader.hpp"
#include "shell/zoom_store.hpp"

namespace zanfo::shell::win32 {

class ShellApplication final : public shell::Application {
 public:
  struct Setup {
    config::Settings settings;
    // Where the engine comes from: the loader's function, or a test's engine.
    WebView2Loader::CreateEnvironment create_environment = nullptr;
    // The application's data folder (window state); without it nothing is kept.
    std::optional<std::filesystem::path> data_dir;
    // The web view's profile (cookies, storage, cache).
    std::filesystem::path profile_dir;
    // Hands an address to the system's handler; the desktop's own when not given (tests see
    // what would leave instead).
    std::function<bool(const std::string& uri)> open_external;
    // Where the requests of later launches come in (the single instance's handler calls it):
    // the application sets it while it runs.
    std::shared_ptr<std::function<void(LaunchRequest)>> launches;
  };

  static Result<std::unique_ptr<ShellApplication>> create(Setup setup);
  ~ShellApplication() override;

  // Shell.
  void post(std::function<void()> task) override { app_->post(std::move(task)); }
  bool on_ui_thread() const override { return app_->on_ui_thread(); }
  std::vector<WindowPtr> windows() const override;
  WindowPtr find_window(const std::string& label) const override;
  Result<WindowPtr> build_window(const WindowOptions& options) override;
  void restore_placement(const WindowPtr& window) override;
  void notify(const std::string& title, const std::string& body,
              const std::string& window_label) override;
  void pick_folder(const WindowPtr& parent,
                   std::function<void(std::optional<std::string>)> done) override;
  bool open_external(const std::string& uri) override;
  std::optional<std::filesystem::path> data_dir() const override { return setup_.data_dir; }
  void quit() override { app_->quit(); }
  std::string shell_name() const override { return "WebView2"; }
  std::string shell_version() const override { return browser_version_; }

  // Application.
  Result<bool> set_menu(const Menu& menu,
                        std::function<void(const std::string& id)> on_command) override;
  int run(RunHooks hooks) override;

  // The Win32 half, for the tests that drive its windows.
  win32::Application& native() { return *app_; }

 private:
  explicit ShellApplication(Setup setup) : setup_(std::move(setup)) {}
  std::shared_ptr<ShellWindow> find(const std::string& label) const;
  std::string relay_script() const;
  void save_zoom();
  void launched(LaunchRequest request);
  // A page for the window, loading `start_uri` once the window is shown.
  std::shared_ptr<WebView> make_web_view(const std::shared_ptr<ShellWindow>& window,
                                         std::string start_uri);
  void start_engine(std::function<void(Result<bool>)> started);
  void engine_lost();

  Setup setup_;
  std::unique_ptr<win32::Application> app_;
  std::unique_ptr<LoopTimers> timers_;
  ComPtr<ICoreWebView2Environment> environment_;
  std::string browser_version_;
  std::string relay_;
  std::vector<std::shared_ptr<ShellWindow>> windows_;
  std::unique_ptr<ZoomStore> zooms_;
  std::unique_ptr<BackgroundWriter> writer_;
  std::unique_ptr<FolderPicker> picker_;
  std::unique_ptr<OffThread> paste_work_;
  std::unique_ptr<Notifier> notifier_;
  RunHooks hooks_;
  // Set once the program's start-up ran: requests of later launches wait for it.
  bool ready_ = false;
  // New engines after the browser process ended: a few a minute, then the program gives up.
  ReloadBudget engine_restarts_;
  bool restarting_ = false;
  std::vector<LaunchRequest> early_launches_;
};

}  // namespace zanfo::shell::win32
