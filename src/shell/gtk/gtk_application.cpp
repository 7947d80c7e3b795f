/*
 * Runs the desktop shell on GTK and WebKitGTK: a GtkApplication, one shared web context and a list
 * of windows that each hold one web view. Startup goes from create_application through init to
 * run, whose activate signal calls the on_ready hook. Every window sends navigation through its
 * policy callback, keeping internal pages inside and passing web, mail and phone addresses to the
 * desktop. GTK state belongs to the thread that built the application; other threads reach it
 * through post. Placement flows from window events into a shared store and from there to disk.
 */
#include "shell/gtk/gtk_application.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "assets.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/placement_store.hpp"

namespace zanfo::shell::gtk {
namespace {

// Handlers and relay script must name the same script world, or the relay finds no handlers to
// post to.
constexpr const char* kBridgeWorld = "zanfo-bridge";
constexpr const char* kResourcePrefix = "/cloud/marvet/zanfo/";
// How long after the user pasted into the top-level document a clipboard read is granted.
constexpr auto kPasteGrantWindow = std::chrono::seconds(2);
// Placement is written this long after the last move or resize, not on every pixel of a drag.
constexpr guint kPlacementSaveDelayMs = 400;

// Returns a copy, since the looked-up bytes are released on return. A missing resource gives an
// empty string, the same result as an empty file.
std::string resource_text(const char* name) {
  std::string path = std::string(kResourcePrefix) + name;
  GBytesPtr bytes(g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
  if (!bytes) return {};
  gsize size = 0;
  auto data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  return std::string(data, size);
}

// Lower-cases the scheme so callers can compare with plain literals: "MAILTO:a" gives "mailto".
// Text with no valid scheme gives an empty string, which matches none of them.
std::string scheme_of(const std::string& uri) {
  GCharPtr scheme(g_uri_parse_scheme(uri.c_str()));
  if (!scheme) return {};
  std::string s(scheme.get());
  for (char& c : s) c = g_ascii_tolower(c);
  return s;
}

// The one list of schemes that may leave the application. The window callbacks test it before
// handing an address over, and open_external tests it again.
bool openable_externally(const std::string& uri) {
  auto scheme = scheme_of(uri);
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

// WebKit's user-script allow lists: every internal origin, whatever the port.
std::vector<std::string> internal_url_patterns(const config::Settings& s) {
  std::vector<std::string> patterns = {s.local_scheme + "://" + s.local_host + "/*"};
  for (const char* scheme : {"http", "https"}) {
    patterns.push_back(std::string(scheme) + "://localhost/*");
    patterns.push_back(std::string(scheme) + "://" + s.service_domain + "/*");
    patterns.push_back(std::string(scheme) + "://*." + s.service_domain + "/*");
  }
  patterns.push_back(s.service_origin + "/*");
  return patterns;
}

// ShellWindow needs the GtkApplication before GtkApp is a complete type, so it asks through this
// function, defined after the class.
class GtkApp;
GtkApplication* application_of(GtkApp& app);

// Joins two lifetimes: GTK owns the native window, while shared pointers own this object. A caller
// may therefore still hold it after the native window is destroyed; window_ is then null and the
// operations below do nothing.
class ShellWindow final : public Window, public std::enable_shared_from_this<ShellWindow> {
 public:
  ShellWindow(GtkApp& app, WindowOptions options) : app_(app), options_(std::move(options)) {}
  ~ShellWindow() override { disconnect(); }

  // Call it once, on an object already held by a shared_ptr, because the load callbacks use
  // shared_from_this. It returns false before any native window exists if the script message
  // handlers can't be registered.
  bool build(WebKitWebContext* context, GdkPixbuf* icon, const config::Settings& settings);

  const std::string& label() const override { return options_.label; }
  bool is_open() const override { return window_ != nullptr; }
  void evaluate_script(std::string script) override;
  bool has_focus() const override {
    return window_ && gtk_window_is_active(GTK_WINDOW(window_));
  }
  void unminimize() override {
    if (window_) gtk_window_deiconify(GTK_WINDOW(window_));
  }
  void focus() override {
    if (window_) gtk_window_present(GTK_WINDOW(window_));
  }
  void show() override {
    if (window_) gtk_widget_show_all(window_);
  }
  // Goes through delete-event as a click on the close button does, so the placement is captured
  // before the window is destroyed.
  void close() override {
    if (window_) gtk_window_close(GTK_WINDOW(window_));
  }

  ::GtkWindow* native() const { return window_ ? GTK_WINDOW(window_) : nullptr; }
  void restore(const Placement& p);
  // Records the current placement into the store; `save` writes the file now.
  void capture_placement(bool save);

 private:
  // Without a policy callback no address counts as internal: scripts are not run, page messages
  // are dropped and clipboard requests are denied.
  bool internal(const std::string& uri) const {
    return options_.navigation_policy && options_.navigation_policy(uri);
  }
  // The view has no address before its first load, and there is no view after destroy; both cases
  // give an empty string.
  std::string current_uri() const {
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    return uri ? uri : "";
  }
  void disconnect();
  void schedule_save();

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                 gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest*, gpointer self);
  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);
  static void on_paste(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);

  // Held by reference, so the application must outlive its windows.
  GtkApp& app_;
  WindowOptions options_;
  // Borrowed from GTK, which owns toplevels until they are destroyed. Null means not built yet or
  // already destroyed; on_destroy clears it together with view_.
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // A reference of our own, so the manager is still valid when disconnect removes its handlers,
  // even once the view is gone.
  GObjectPtr<WebKitUserContentManager> content_manager_;
  std::vector<gulong> content_manager_handlers_;
  // Zero when no save is pending.
  guint save_timer_ = 0;
  // Holds the last normal size and position even while the window is maximized or fullscreen, so
  // leaving that state in a later session has a size to go back to.
  Placement placement_;
  // Set once placement_ holds restored or measured values; until then nothing is put in the store.
  bool placement_known_ = false;
  std::chrono::steady_clock::time_point last_paste_{};
};

class GtkApp final : public Application {
 public:
  explicit GtkApp(const config::Settings& settings) : settings_(settings) {}
  ~GtkApp() override;

  bool init(std::string& error);

  void post(std::function<void()> task) override;
  bool on_ui_thread() const override { return std::this_thread::get_id() == ui_thread_; }

  // A fresh list of shared pointers, so the caller may close windows while walking it without
  // disturbing windows_.
  std::vector<WindowPtr> windows() const override { return {windows_.begin(), windows_.end()}; }
  WindowPtr find_window(const std::string& label) const override {
    for (const auto& w : windows_) {
      if (w->label() == label) return w;
    }
    return nullptr;
  }
  Result<WindowPtr> build_window(const WindowOptions& options) override;
  void restore_placement(const WindowPtr& window) override;

  void notify(const std::string& title, const std::string& body) override;
  void pick_folder(const WindowPtr& parent,
                   std::function<void(std::optional<std::string>)> done) override;
  bool open_external(const std::string& uri) override;
  std::optional<std::filesystem::path> data_dir() const override { return data_dir_; }
  void quit() override;
  int run(RunHooks hooks) override;

  // Called by windows.
  void window_destroyed(ShellWindow* window);
  PlacementStore* placement_store() { return placement_.get(); }
  // Finds the concrete window by identity instead of casting. Null, a window already destroyed or
  // one that is not ours gives nullptr.
  ShellWindow* gtk_window_of(const WindowPtr& w) const {
    for (const auto& own : windows_) {
      if (own == w) return own.get();
    }
    return nullptr;
  }

 private:
  static gboolean drain(gpointer self);
  static void on_activate(GApplication*, gpointer self);
  static void on_shutdown(GApplication*, gpointer self);
  static void serve_local(WebKitURISchemeRequest* request, gpointer self);

  config::Settings settings_;
  // Taken at construction, so the object must be created on the thread that will run the main
  // loop.
  std::thread::id ui_thread_ = std::this_thread::get_id();

 public:
  GObjectPtr<GtkApplication> app_;

 private:
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<GdkPixbuf> icon_;
  std::optional<std::filesystem::path> data_dir_;
  std::unique_ptr<PlacementStore> placement_;
  // Declared after the context and the application, so its references are dropped before theirs. A
  // window leaves the list in window_destroyed.
  std::vector<std::shared_ptr<ShellWindow>> windows_;
  RunHooks hooks_;
  int exit_status_ = 0;

  // Guards queue_ and drain_scheduled_, which post may touch from another thread. The other
  // members have no lock and belong to the UI thread.
  std::mutex queue_mutex_;
  std::deque<std::function<void()>> queue_;
  bool drain_scheduled_ = false;
};

GtkApplication* application_of(GtkApp& app) { return app.app_.get(); }

// ---- windows ---------------------------------------------------------------------------------

bool ShellWindow::build(WebKitWebContext* context, GdkPixbuf* icon,
                      const config::Settings& settings) {
  content_manager_.reset(webkit_user_content_manager_new());
  auto* ucm = content_manager_.get();

  // The native handlers live in an isolated world, reached only through the relay below.
  if (!webkit_user_content_manager_register_script_message_handler_in_world(ucm, "zanfoCode",
                                                                           kBridgeWorld) ||
      !webkit_user_content_manager_register_script_message_handler_in_world(ucm, "zanfoPaste",
                                                                           kBridgeWorld)) {
    return false;
  }
  // The ids are kept because the manager is a separate object from the window: its handlers carry
  // a raw this and have to be removed by hand in disconnect.
  content_manager_handlers_.push_back(g_signal_connect(
      ucm, "script-message-received::zanfoCode", G_CALLBACK(on_message), this));
  content_manager_handlers_.push_back(g_signal_connect(
      ucm, "script-message-received::zanfoPaste", G_CALLBACK(on_paste), this));

  // The allow array borrows the characters of these strings, so patterns must stay alive and
  // unchanged until the script is created. The closing null ends the list for WebKit.
  auto patterns = internal_url_patterns(settings);
  std::vector<const gchar*> allow;
  for (const auto& p : patterns) allow.push_back(p.c_str());
  allow.push_back(nullptr);
  std::string relay = resource_text("relay.js");
  WebKitUserScript* relay_script = webkit_user_script_new_for_world(
      relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, allow.data(), nullptr);
  webkit_user_content_manager_add_script(ucm, relay_script);
  webkit_user_script_unref(relay_script);

  std::string origin_script = resource_text("service-origin.js");
  std::string literal = nlohmann::json(settings.service_origin).dump();
  if (auto at = origin_script.find("__ZANFO_SERVICE_ORIGIN__"); at != std::string::npos) {
    origin_script.replace(at, std::strlen("__ZANFO_SERVICE_ORIGIN__"), literal);
  }
  std::string local_pattern = settings.local_scheme + "://" + settings.local_host + "/*";
  const gchar* local_only[] = {local_pattern.c_str(), nullptr};
  // Unlike the relay, this script runs in the page's own world, so page code can see what it
  // defines. Its allow list holds just the built-in origin.
  WebKitUserScript* origin_user_script = webkit_user_script_new(
      origin_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, local_only, nullptr);
  webkit_user_content_manager_add_script(ucm, origin_user_script);
  webkit_user_script_unref(origin_user_script);

  WebKitSettings* web_settings = webkit_settings_new();
#ifdef ZANFO_DEVTOOLS
  webkit_settings_set_enable_developer_extras(web_settings, TRUE);
#else
  webkit_settings_set_enable_developer_extras(web_settings, FALSE);
#endif
  // Pages may not read the clipboard on their own; the paste bridge asks and is granted only
  // right after a real paste (see the permission handler).
  webkit_settings_set_javascript_can_access_clipboard(web_settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(web_settings, FALSE);

  // The context and the content manager can be set only at construction, hence g_object_new with
  // properties. The new view has a floating reference, which the window takes over when the view
  // is added to it; view_ stays a borrowed pointer.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                       "user-content-manager", ucm, "settings", web_settings,
                                       nullptr));
  // The view holds its own reference to the settings by now.
  g_object_unref(web_settings);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // The application lives as long as it has windows.
  gtk_application_add_window(application_of(app_), GTK_WINDOW(window_));
  gtk_window_set_title(GTK_WINDOW(window_), options_.title.c_str());
  if (icon) gtk_window_set_icon(GTK_WINDOW(window_), icon);
  gtk_window_set_default_size(GTK_WINDOW(window_), options_.width, options_.height);
  // GDK_HINT_MIN_SIZE makes GTK read just the two minimum fields; the zeros in the others are
  // ignored.
  GdkGeometry hints{};
  hints.min_width = options_.min_width;
  hints.min_height = options_.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission_request), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);

  // Loading comes last, with the handlers connected, so the first navigation already passes
  // through the policy and its load events are reported. The window is not shown here, which
  // leaves the caller room to restore its placement first.
  webkit_web_view_load_uri(view_, settings.local_uri(options_.start_path).c_str());
  return true;
}

// Runs from on_destroy and again from the destructor. Zeroing the timer id and clearing the
// handler list make the second run do nothing. A timer left pending would fire with a pointer to a
// deleted window.
void ShellWindow::disconnect() {
  if (save_timer_) {
    g_source_remove(save_timer_);
    save_timer_ = 0;
  }
  if (content_manager_) {
    for (gulong id : content_manager_handlers_) {
      g_signal_handler_disconnect(content_manager_.get(), id);
    }
    content_manager_handlers_.clear();
  }
}

void ShellWindow::evaluate_script(std::string script) {
  // Replies and events are for the bridge of an internal page; a page that got here some other
  // way never receives them.
  if (!view_ || !internal(current_uri())) return;
  // The length is passed explicitly, and null for the world means the page's main world. No
  // callback is given, so the result and any script error are not reported back.
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

gboolean ShellWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  // Returning FALSE leaves the decision to WebKit, which by default goes ahead. TRUE says it was
  // settled here, so each of those paths calls ignore first.
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // Nothing here tells the main frame from a sub-frame, so web addresses are decided on
      // their response. Other schemes are decided now: left alone, "mailto:" commits an error
      // page, and no page may make us load a file or a foreign scheme.
      auto* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      std::string scheme = scheme_of(uri);
      if (scheme == "http" || scheme == "https") return FALSE;
      // These pass without asking the navigation policy.
      if (scheme == "about" || scheme == "data" || scheme == "blob") return FALSE;
      if (self->internal(uri)) return FALSE;
      webkit_policy_decision_ignore(decision);
      // Mail and phone links go to the desktop. Another foreign scheme, such as file:, is ignored
      // with nothing opened in its place.
      if (scheme == "mailto" || scheme == "tel") self->app_.open_external(uri);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      // A link asking for a new window: web, mail and phone addresses go to the system's
      // handler; nothing opens inside.
      auto* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      webkit_policy_decision_ignore(decision);
      if (openable_externally(uri)) self->app_.open_external(uri);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      // Frames and subresources pass here, so an internal page can embed foreign content; only a
      // response that would replace the whole page goes on to the check.
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
      std::string uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      // For a click on an outside https link, the navigation action returned FALSE, the server
      // answered, and here the response is ignored and the address opened outside. The window
      // keeps the page it had.
      if (self->internal(uri)) return FALSE;
      webkit_policy_decision_ignore(decision);
      if (openable_externally(uri)) self->app_.open_external(uri);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// Reports the start and the finish of a load; the redirect and commit events in between are passed
// over. The hook gets a shared pointer, so it may keep the window.
void ShellWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  if (!self->options_.on_page_load) return;
  if (event == WEBKIT_LOAD_STARTED) {
    self->options_.on_page_load(self->shared_from_this(), self->current_uri(), LoadEvent::started);
  } else if (event == WEBKIT_LOAD_FINISHED) {
    self->options_.on_page_load(self->shared_from_this(), self->current_uri(),
                                LoadEvent::finished);
  }
}

// TRUE stops WebKit from showing its own error page, FALSE lets it. An internal address that can't
// be reached therefore shows that page, while a foreign one is opened outside.
gboolean ShellWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                   gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  // Our own cancellations end here too; they need no error page and nothing more.
  if (error && (error->domain == WEBKIT_POLICY_ERROR ||
                g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))) {
    return TRUE;
  }
  // A foreign address that failed before any response (no such host, no network) is still the
  // user's wish to open it: hand it over instead of showing an error in the window.
  std::string failed = uri ? uri : "";
  if (!self->internal(failed) && openable_externally(failed)) {
    self->app_.open_external(failed);
    return TRUE;
  }
  return FALSE;
}

// Returning null tells WebKit that no new view was made, so a script's request for a window never
// opens one inside the application.
GtkWidget* ShellWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (openable_externally(uri)) self->app_.open_external(uri);
  return nullptr;
}

gboolean ShellWindow::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                          gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) {
    // With a window of 2 s, a paste at 10.0 s covers a request at 11.5 s but not one at 12.0 s, as
    // the comparison is strict. A steady clock keeps changes to the system time out of it.
    bool recent = std::chrono::steady_clock::now() - self->last_paste_ < kPasteGrantWindow;
    if (recent && self->internal(self->current_uri())) {
      // Uses the grant up, so the same paste cannot pay for a second read.
      self->last_paste_ = {};
      webkit_permission_request_allow(request);
      return TRUE;
    }
  }
  // Requests of other kinds, such as location or camera, end here too.
  webkit_permission_request_deny(request);
  return TRUE;
}

void ShellWindow::on_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                           gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  // The address is tested again on arrival, since the view may have moved on since the relay was
  // injected.
  if (!self->options_.on_page_message || !self->internal(self->current_uri())) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  // The text is a new allocation that GCharPtr frees. Values that are not strings were dropped
  // above, and an empty string is dropped below.
  GCharPtr text(jsc_value_to_string(value));
  if (!text || !*text) return;
  self->options_.on_page_message(self->shared_from_this(), std::string(text.get()));
}

// Only the time counts; the message body is not read. Whether the page is internal is tested
// later, when the clipboard request arrives.
void ShellWindow::on_paste(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
  static_cast<ShellWindow*>(data)->last_paste_ = std::chrono::steady_clock::now();
}

void ShellWindow::restore(const Placement& p) {
  if (!window_) return;
  auto* w = GTK_WINDOW(window_);
  // Size and position are set before the first show, so the window is mapped where it was.
  gtk_window_set_default_size(w, p.width, p.height);
  // For a maximized or fullscreen window the previous position is used, so that leaving that state
  // puts it back where it was. The move comes before the maximize and fullscreen calls for the
  // same reason.
  gtk_window_move(w, p.maximized || p.fullscreen ? p.prev_x : p.x,
                  p.maximized || p.fullscreen ? p.prev_y : p.y);
  gtk_window_set_decorated(w, p.decorated);
  if (p.maximized) gtk_window_maximize(w);
  if (p.fullscreen) gtk_window_fullscreen(w);
  // Seeds the known placement. If the window starts maximized and is closed that way,
  // capture_placement then keeps the stored normal size.
  placement_ = p;
  placement_known_ = true;
}

// Measures size and position only in the normal state; otherwise it updates the flags alone. A
// window of 900 by 600 at (100, 80) that is then maximized is stored as maximized, still with 900,
// 600, 100 and 80. If the window is not realized, the last known placement is put in the store as
// it is.
void ShellWindow::capture_placement(bool save) {
  auto* store = app_.placement_store();
  if (!window_ || !store) return;
  auto* w = GTK_WINDOW(window_);
  if (gtk_widget_get_realized(window_)) {
    GdkWindow* gdk = gtk_widget_get_window(window_);
    auto state = gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
    bool maximized = state & GDK_WINDOW_STATE_MAXIMIZED;
    bool fullscreen = state & GDK_WINDOW_STATE_FULLSCREEN;
    if (!maximized && !fullscreen) {
      gtk_window_get_size(w, &placement_.width, &placement_.height);
      gtk_window_get_position(w, &placement_.x, &placement_.y);
      placement_.prev_x = placement_.x;
      placement_.prev_y = placement_.y;
    } else if (!placement_known_) {
      // First capture with the window already maximized or fullscreen: no normal size was ever
      // measured, so the requested one stands in.
      placement_.width = options_.width;
      placement_.height = options_.height;
    }
    placement_.maximized = maximized;
    placement_.fullscreen = fullscreen;
    placement_.visible = gtk_widget_get_visible(window_);
    placement_.decorated = gtk_window_get_decorated(w);
    placement_known_ = true;
  }
  // Neither restored nor measured, so there is nothing worth overwriting a stored entry with.
  if (!placement_known_) return;
  store->put(options_.label, placement_);
  if (save) store->save();
}

void ShellWindow::schedule_save() {
  // Each event restarts the wait: events at 0, 100 and 300 ms lead to a single write at 700 ms.
  if (save_timer_) g_source_remove(save_timer_);
  save_timer_ = g_timeout_add(
      kPlacementSaveDelayMs,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<ShellWindow*>(data);
        // The source is removed when this callback returns, so its id is cleared first. Otherwise
        // schedule_save or disconnect would try to remove a source that no longer exists.
        self->save_timer_ = 0;
        self->capture_placement(true);
        return G_SOURCE_REMOVE;
      },
      this);
}

gboolean ShellWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  // The move or resize is not measured here; the timer reads the final state. Returning FALSE lets
  // GTK go on handling the event.
  static_cast<ShellWindow*>(data)->schedule_save();
  return FALSE;
}

// Maximizing, restoring and going fullscreen arrive here, and the flags are read when the timer
// fires.
gboolean ShellWindow::on_window_state(GtkWidget*, GdkEventWindowState*, gpointer data) {
  static_cast<ShellWindow*>(data)->schedule_save();
  return FALSE;
}

gboolean ShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  // Still mapped here: the last chance to read where the window is.
  static_cast<ShellWindow*>(data)->capture_placement(true);
  // FALSE lets GTK go on to destroy the window. A save still waiting on the timer is cancelled
  // there, and this capture has already covered it.
  return FALSE;
}

// The pointers are cleared before the application is told, so a hook that still reaches this
// window sees it as closed. window_destroyed comes last because it may drop the final reference,
// after which self must not be touched.
void ShellWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  self->disconnect();
  self->window_ = nullptr;
  self->view_ = nullptr;
  self->app_.window_destroyed(self);
}

// ---- application -----------------------------------------------------------------------------

GtkApp::~GtkApp() {
  // Windows still open at this point are torn down with the application.
  for (auto& w : windows_) w->close();
}

// On failure it fills in error and returns false, and run must not be called. GTK is initialised
// first because the later steps rely on it.
bool GtkApp::init(std::string& error) {
  if (!gtk_init_check(nullptr, nullptr)) {
    error = "não foi possível abrir a tela (display)";
    return false;
  }
  const auto& id = config::identity().identifier;
  data_dir_ = std::filesystem::path(g_get_user_data_dir()) / id;
  placement_ = std::make_unique<PlacementStore>(*data_dir_ / ".window-state.json");

  // Non-unique means that each launch is a process of its own and activates itself, instead of
  // passing the activation to one already running.
  app_.reset(gtk_application_new(id.c_str(), G_APPLICATION_NON_UNIQUE));
  g_signal_connect(app_.get(), "activate", G_CALLBACK(on_activate), this);
  g_signal_connect(app_.get(), "shutdown", G_CALLBACK(on_shutdown), this);

  auto data = (*data_dir_ / "webview").string();
  auto cache = (std::filesystem::path(g_get_user_cache_dir()) / id).string();
  // The context takes its own reference to the manager, so the local one can go at the end of
  // init.
  GObjectPtr<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  context_.reset(webkit_web_context_new_with_website_data_manager(manager.get()));
  const gchar* languages[] = {"pt-BR", nullptr};
  webkit_web_context_set_preferred_languages(context_.get(), languages);
  // The handler gets a borrowed this with no destroy function, so requests must not outlive this
  // object. Registration happens here, before any window can load a page of this scheme.
  webkit_web_context_register_uri_scheme(context_.get(), settings_.local_scheme.c_str(),
                                         serve_local, this, nullptr);
  auto* security = webkit_web_context_get_security_manager(context_.get());
  // Local: no web page can load, frame, fetch or navigate to the built-in pages.
  webkit_security_manager_register_uri_scheme_as_local(security, settings_.local_scheme.c_str());
  // Secure puts these pages on a level with https, for browser features that require a secure
  // origin.
  webkit_security_manager_register_uri_scheme_as_secure(security, settings_.local_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              settings_.local_scheme.c_str());

  GErrorPtr icon_error;
  // GLib writes errors through a plain GError pointer, which icon_error then takes over. raw stays
  // readable for the message below because both live until the end of the function.
  GError* raw = nullptr;
  icon_.reset(gdk_pixbuf_new_from_resource("/cloud/marvet/zanfo/icon-512.png", &raw));
  icon_error.reset(raw);
  if (!icon_) {
    error = std::string("ícone do aplicativo inválido: ") + (raw ? raw->message : "?");
    return false;
  }
  return true;
}

void GtkApp::serve_local(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<GtkApp*>(data);
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  // The scheme has one valid host; any other gets an error in place of a page. The error remains
  // ours after the call and is freed here.
  if (config::host_of(uri) != self->settings_.local_host) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = assets::serve(path ? path : "/", self->settings_);
  // The body is moved to the heap and lent to GBytes without copying. The free function deletes
  // the string when the last reference goes, which may be after this function returns, as the
  // stream keeps its own.
  auto* body = new std::string(std::move(served.bytes));
  GBytesPtr bytes(g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
  webkit_uri_scheme_response_set_content_type(response.get(), served.content_type.c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The content type is given both on the response and among the headers, and no-store keeps
  // built-in pages out of the cache.
  soup_message_headers_append(headers, "Content-Type", served.content_type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (served.content_security_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy",
                                served.content_security_policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// May be called from any thread. The flag keeps at most one idle source scheduled, however many
// tasks are waiting, and the source is attached to the default main context, where drain runs.
void GtkApp::post(std::function<void()> task) {
  std::lock_guard lock(queue_mutex_);
  queue_.push_back(std::move(task));
  if (!drain_scheduled_) {
    drain_scheduled_ = true;
    // One primitive for every task, so tasks never overtake each other.
    g_idle_add_full(G_PRIORITY_DEFAULT, drain, this, nullptr);
  }
}

gboolean GtkApp::drain(gpointer data) {
  auto* self = static_cast<GtkApp*>(data);
  // Runs tasks in order until the queue is empty. The lock is not held during a task, so a task
  // may call post; if A posts B, the flag is still set, no second source is added, and this loop
  // takes B next.
  while (true) {
    std::function<void()> task;
    {
      std::lock_guard lock(self->queue_mutex_);
      if (self->queue_.empty()) {
        // Cleared under the same lock as the empty test. A post from another thread either gets
        // its task in before the test or sees the flag cleared and schedules a new drain, so no
        // task is stranded.
        self->drain_scheduled_ = false;
        return G_SOURCE_REMOVE;
      }
      task = std::move(self->queue_.front());
      self->queue_.pop_front();
    }
    task();
  }
}

// Labels are unique among open windows, since they serve for lookup and as the key of the stored
// placement. A label is free again once its window is destroyed.
Result<WindowPtr> GtkApp::build_window(const WindowOptions& options) {
  if (find_window(options.label)) {
    return Result<WindowPtr>::fail("a janela `" + options.label + "` já existe");
  }
  auto window = std::make_shared<ShellWindow>(*this, options);
  if (!window->build(context_.get(), icon_.get(), settings_)) {
    return Result<WindowPtr>::fail("não foi possível criar a janela `" + options.label + "`");
  }
  // Added only after a successful build, so a half-made window is never listed; until this line
  // find_window does not see it either.
  windows_.push_back(window);
  return Result<WindowPtr>::ok(window);
}

// Meant for the time between build_window and show. Without a stored entry for the label, the
// window keeps the size from its options.
void GtkApp::restore_placement(const WindowPtr& window) {
  auto* own = gtk_window_of(window);
  if (!own || !placement_) return;
  if (auto p = placement_->get(window->label())) own->restore(*p);
}

void GtkApp::window_destroyed(ShellWindow* window) {
  // Keeps the window alive past the erase, so its label can still be read for the hook. The hook
  // runs with the window already off the list and may build another with the same label.
  std::shared_ptr<ShellWindow> keep;
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    if (it->get() == window) {
      keep = *it;
      windows_.erase(it);
      break;
    }
  }
  if (keep && hooks_.on_window_destroyed) hooks_.on_window_destroyed(keep->label());
}

void GtkApp::notify(const std::string& title, const std::string& body) {
  if (!app_) return;
  GObjectPtr<GNotification> n(g_notification_new(title.c_str()));
  g_notification_set_body(n.get(), body.c_str());
  // Without an id, a new notification does not replace an earlier one.
  g_application_send_notification(G_APPLICATION(app_.get()), nullptr, n.get());
}

// Returns at once; done runs later on the UI thread, with no value if the user cancels. A parent
// that is null or already closed gives a chooser without a parent window.
void GtkApp::pick_folder(const WindowPtr& parent,
                         std::function<void(std::optional<std::string>)> done) {
  auto* own = gtk_window_of(parent);
  ::GtkWindow* transient = own ? own->native() : nullptr;
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      nullptr, transient, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), g_get_home_dir());
  // The callback must outlive this call, so it is moved to the heap. The response handler takes
  // ownership and deletes it after one use.
  auto* callback = new std::function<void(std::optional<std::string>)>(std::move(done));
  g_signal_connect(chooser, "response",
                   G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     std::unique_ptr<std::function<void(std::optional<std::string>)>> cb(
                         static_cast<std::function<void(std::optional<std::string>)>*>(data));
                     std::optional<std::string> path;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GCharPtr file(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
                       // A choice without a local path gives a null filename, which reaches done
                       // as no value.
                       if (file) path = file.get();
                     }
                     // Drops the reference made at creation before the callback runs; the path has
                     // already been copied out of the dialog.
                     g_object_unref(dialog);
                     (*cb)(path);
                   }),
                   callback);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// True means that a handler was launched, not that the address opened. The reason for a failure is
// discarded.
bool GtkApp::open_external(const std::string& uri) {
  if (!openable_externally(uri)) return false;
  GError* error = nullptr;
  bool ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
  if (error) g_error_free(error);
  return ok;
}

void GtkApp::quit() {
  // Each window only updates the store, and one save afterwards writes them all.
  for (auto& w : windows_) w->capture_placement(false);
  if (placement_) placement_->save();
  // Ends the main loop without closing the windows, so delete-event does not fire for them; hence
  // the capture above.
  if (app_) g_application_quit(G_APPLICATION(app_.get()));
}

void GtkApp::on_activate(GApplication*, gpointer data) {
  auto* self = static_cast<GtkApp*>(data);
  // Windows are plain toplevels; hold the application while the first one is being made.
  g_application_hold(G_APPLICATION(self->app_.get()));
  if (self->hooks_.on_ready) {
    // The hook is expected to build the first window, which then keeps the application running. If
    // it fails, the message goes to stderr, the status becomes 1 and the loop is told to stop.
    // Both paths release the hold exactly once.
    auto result = self->hooks_.on_ready();
    if (!result) {
      std::fprintf(stderr, "%s\n", result.error.message.c_str());
      self->exit_status_ = 1;
      g_application_release(G_APPLICATION(self->app_.get()));
      g_application_quit(G_APPLICATION(self->app_.get()));
      return;
    }
  }
  g_application_release(G_APPLICATION(self->app_.get()));
}

// Runs as the main loop ends, whether through quit or because the last window closed. The
// placements are saved before on_exit, so that hook finds them on disk.
void GtkApp::on_shutdown(GApplication*, gpointer data) {
  auto* self = static_cast<GtkApp*>(data);
  for (auto& w : self->windows_) w->capture_placement(false);
  if (self->placement_) self->placement_->save();
  if (self->hooks_.on_exit) self->hooks_.on_exit();
}

// Blocks until the application ends. The hooks are stored first because activation fires inside
// this call. No command-line arguments are passed on, and a failed start takes precedence over
// GLib's own status.
int GtkApp::run(RunHooks hooks) {
  hooks_ = std::move(hooks);
  int status = g_application_run(G_APPLICATION(app_.get()), 0, nullptr);
  return exit_status_ ? exit_status_ : status;
}

}  // namespace

// Must be called on the UI thread, as the constructor records the current thread. If init fails,
// the partly set-up object is destroyed here and only the message is returned.
Result<std::unique_ptr<Application>> create_application(const config::Settings& settings) {
  auto app = std::make_unique<GtkApp>(settings);
  std::string error;
  if (!app->init(error)) return Result<std::unique_ptr<Application>>::fail(error);
  return Result<std::unique_ptr<Application>>::ok(std::move(app));
}

std::string toolkit_version() {
  // Asks the library loaded at run time, which may be newer than the headers used for the build.
  return std::to_string(gtk_get_major_version()) + "." + std::to_string(gtk_get_minor_version()) +
         "." + std::to_string(gtk_get_micro_version());
}

}  // namespace zanfo::shell::gtk
