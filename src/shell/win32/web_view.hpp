// One window's WebView2 controller and what the window decides about its page: which top-level
// navigations go ahead (before any request leaves), the bridge's messages (only from the top
// document of the allowed origins) and deliveries (one batch in flight, acknowledged by the
// page), the relay added to every document, the built-in pages served from the asset table,
// permissions and new windows refused, a lost page brought back within its budget, zoom, find,
// print and downloads. The controller comes later than the window: what is asked before it
// exists waits and is played back in order.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "config.hpp"
#include "shell/bridge_outbox.hpp"
#include "shell/page_rules.hpp"
#include "shell/shell.hpp"
#include "shell/win32/com.hpp"
#include "shell/win32/menu_bar.hpp"

namespace zanfo::shell::win32 {

class WebView {
 public:
  struct Hooks {
    // True for the hosts whose pages load inside the window.
    std::function<bool(const std::string& uri)> navigation_policy;
    // True for the addresses whose top-level pages may talk to native code.
    std::function<bool(const std::string& uri)> bridge_policy;
    std::function<void(const std::string& uri, LoadEvent event)> on_load;
    // A text the page's bridge posted, with the token of the document that posted it.
    std::function<void(std::string document, std::string text)> on_message;
    // The user pasted into the document `document`.
    std::function<void(std::string document)> on_paste;
    // A key pressed while the page has the keyboard, before the page sees it: true when it is
    // a menu key, which the page then never gets.
    std::function<bool(const Key& key)> menu_key;
    // The page left alone a key that is the page's first (its index among the page-first keys).
    std::function<void(std::size_t index)> page_first_key;
    // Hands an address to the system's handler.
    std::function<bool(const std::string& uri)> open_external;
    // The page's zoom changed to `level`, by the user.
    std::function<void(double level)> zoom_changed;
    // The engine's browser process ended: every web view of the environment is gone.
    std::function<void()> engine_lost;
  };

  struct Setup {
    HWND parent = nullptr;
    config::Settings settings;
    // The first address the window loads once it is shown.
    std::string start_uri;
    // The relay added to every document, its placeholders filled.
    std::string relay_script;
    std::optional<double> zoom;
    Timers* timers = nullptr;
  };

  // Asks the environment for the controller; the window works at once, its page a little
  // later.
  static std::shared_ptr<WebView> create(ICoreWebView2Environment* environment, Setup setup,
                                         Hooks hooks);
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  // The window is shown: the start address loads.
  void load_start();
  // The part of the window the page fills.
  void resize(const RECT& bounds);
  void focus();
  // Scripts run in the order handed over, in the current top-level page of an internal host.
  void evaluate(std::string script);
  void deliver(BridgeDelivery delivery, std::function<void()> done);
  void zoom(Window::Zoom change);
  void find();
  void print();
  // The window is going: the controller is closed and every handler given back.
  void close();

  bool has_controller() const { return controller_ != nullptr; }
  // The address of the document the web view shows now; empty before its first.
  std::string source() const;
  // The address of the last page that finished loading, kept after the engine is gone.
  const std::string& last_page() const { return last_page_; }

 private:
  WebView(Setup setup, Hooks hooks);
  void controller_created(HRESULT result, ICoreWebView2Controller* controller);
  void configure();
  void subscribe();
  // Runs `call` now when the controller exists, else once it does.
  void when_ready(std::function<void()> call);
  void navigate_own(const std::string& uri);

  void navigation_starting(ICoreWebView2NavigationStartingEventArgs* args);
  void navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args);
  void message_received(ICoreWebView2WebMessageReceivedEventArgs* args);
  void resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args);
  void process_failed(ICoreWebView2ProcessFailedEventArgs* args);
  void key_pressed(ICoreWebView2AcceleratorKeyPressedEventArgs* args);
  void download_starting(ICoreWebView2DownloadStartingEventArgs* args);
  void new_window_requested(ICoreWebView2NewWindowRequestedEventArgs* args);

  void send_batch(BridgeOutbox::Batch batch, std::function<void()> finished);
  // True while the committed page is one of the origins that may talk to native code.
  bool page_may_talk();
  void run_next_script();
  void show_built_in(std::string uri);

  Setup setup_;
  Hooks hooks_;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> view_;
  // What was asked before the controller existed, in order.
  std::vector<std::function<void()>> waiting_;
  // Undoes each event subscription, giving its handler back.
  std::vector<std::function<void()>> unsubscribe_;
  bool closed_ = false;
  std::optional<RECT> bounds_;

  // The page on screen as of its last completed navigation, and whether it may talk to native
  // code (checked once per page).
  std::string committed_;
  std::string checked_;
  bool may_talk_ = false;

  // Navigations: the address the window itself asked for, the ids already handed to the
  // system (a redirect keeps its navigation's id), and the lost page's recovery.
  std::string own_navigation_;
  std::set<std::uint64_t> handed_over_;
  ReloadBudget reloads_;
  bool reloading_ = false;
  bool asking_unresponsive_ = false;

  // Scripts waiting to run, one at a time.
  std::deque<std::string> scripts_;
  bool script_running_ = false;

  std::unique_ptr<BridgeOutbox> outbox_;
  std::uint64_t batch_serial_ = 0;
  std::map<std::uint64_t, std::function<void()>> batches_;

  double zoom_ = 1.0;
  std::string last_page_;
  std::shared_ptr<WebView*> alive_;
};

}  // namespace zanfo::shell::win32
