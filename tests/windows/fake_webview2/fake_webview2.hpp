// A fake WebView2 engine for the Windows backend's tests: the SDK's public COM interfaces
// (environment, controller, web view, settings, find, web resources, event arguments)
// implemented in this process, so the real backend runs under Wine where no WebView2 Runtime
// can. The backend receives it where it would call CreateCoreWebView2EnvironmentWithOptions
// (`create_environment` below); the test then plays the page's part through `WebView` and reads
// back what the backend asked of the engine.
//
// As the SDK's reference documents: every completion handler and event runs on the UI thread,
// later, from the message loop (a message-only window of the engine), never inside the call that
// registered or started it. Where the reference leaves behaviour open, the engine's choice is
// written at the declaration concerned.
//
// One engine per test, created and used on the test's UI thread. Everything the engine hands
// out and every handler the backend hands it is counted: `live_objects()` lists what is still
// alive or held, by type name, so a test can demand that all was released.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <WebView2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zanfo::fake_webview2 {

struct EngineState;
struct ViewRecord;

// A message the page posts through window.chrome.webview.postMessage.
struct WebMessage {
  std::wstring json;                   // get_WebMessageAsJson
  std::optional<std::wstring> string;  // TryGetWebMessageAsString succeeds only for a string

  static WebMessage text(std::wstring_view value);     // postMessage("...")
  static WebMessage of_json(std::wstring_view value);  // postMessage(object), as JSON text
};

// A message the backend posted to the page with PostWebMessageAsJson or PostWebMessageAsString.
struct PostedMessage {
  enum class State { pending, delivered, dropped };
  std::wstring text;
  bool json = false;
  State state = State::pending;
};

// What a navigation does once NavigationStarting has let it go on.
enum class Load {
  complete,  // commits (the source changes), NavigationCompleted reports success
  fail,      // NavigationCompleted reports `error`, the source stays
  hold,      // stays started until `WebView::finish_navigation`
};

struct PageNavigation {
  bool user_initiated = true;
  bool redirect = false;  // keeps the navigation id of the navigation in flight, if any
  Load load = Load::complete;
  COREWEBVIEW2_WEB_ERROR_STATUS error = COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED;
};

struct NavigationOutcome {
  bool cancelled = false;  // a NavigationStarting handler called put_Cancel(TRUE)
  UINT64 navigation_id = 0;
};

// The backend's answer to a WebResourceRequested event.
struct Response {
  int status = 0;
  std::wstring reason;
  std::wstring headers;  // as given to CreateWebResourceResponse: "Name: value" lines
  std::string body;      // the content stream, read from its start
};

struct PermissionAnswer {
  COREWEBVIEW2_PERMISSION_STATE state = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
  bool handled = false;
  bool saves_in_profile = true;  // the reference's default
};

struct NewWindowAnswer {
  bool handled = false;
  bool new_window_given = false;  // put_NewWindow was called with a web view
};

// The backend's answer to a DownloadStarting event, once final (after its deferral, if it took
// one, was completed).
struct DownloadAnswer {
  bool cancelled = false;
  bool handled = false;
  bool deferred = false;
  std::wstring result_path;
};

struct ResourceFilter {
  std::wstring uri;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
};

struct SchemeRegistration {
  std::wstring scheme;
  bool treat_as_secure = false;
  bool has_authority = false;
  std::vector<std::wstring> allowed_origins;
};

// What the backend passed to CreateCoreWebView2EnvironmentWithOptions.
struct EnvironmentRequest {
  std::wstring browser_folder;  // empty for nullptr
  std::wstring user_data_folder;
  bool has_options = false;
  std::wstring additional_browser_arguments;
  std::wstring language;
  std::wstring target_compatible_browser_version;
  std::optional<bool> exclusive_user_data_folder_access;  // when the options offer Options2
  std::vector<SchemeRegistration> custom_schemes;         // when the options offer Options4
};

// One web view (with its controller) that the backend created. A handle: it stays readable after
// the backend released the objects; the page-side calls then do nothing and report so.
class WebView {
 public:
  explicit WebView(std::shared_ptr<ViewRecord> record) : record_(std::move(record)) {}

  // --- the page's part; each runs the message loop until the engine has nothing pending ---

  // A top-level navigation the page starts (a link, a script, a form, a redirect).
  NavigationOutcome navigate_from_page(std::wstring_view uri, PageNavigation how = {});
  // Ends a navigation started with Load::hold.
  void finish_navigation(
      UINT64 navigation_id, bool success,
      COREWEBVIEW2_WEB_ERROR_STATUS error = COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED);
  // window.chrome.webview.postMessage from the top-level document at `source`.
  void message_from_page(std::wstring_view source, const WebMessage& message);
  NewWindowAnswer request_new_window(std::wstring_view uri, bool user_initiated = true);
  PermissionAnswer request_permission(std::wstring_view uri, COREWEBVIEW2_PERMISSION_KIND kind,
                                      bool user_initiated = false);
  void fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
  // A key pressed while the web view has focus: AcceleratorKeyPressed on the controller.
  // Returns whether a handler called put_Handled(TRUE).
  bool press_key(COREWEBVIEW2_KEY_EVENT_KIND kind, UINT virtual_key);
  // A request the page makes: raised through WebResourceRequested when a filter matches.
  // Nothing when no filter matches (the request would go to the network) or no handler
  // answered; a response otherwise.
  std::optional<Response> request_resource(std::wstring_view uri,
                                           COREWEBVIEW2_WEB_RESOURCE_CONTEXT context);
  // A download the page starts; `result_path` is the runtime's suggestion. Waits for the
  // backend's deferral, if it takes one (a deferral released without Complete counts as
  // completed then).
  DownloadAnswer start_download(std::wstring_view uri, std::wstring_view result_path);
  // How many matches the next find reports.
  void set_find_matches(INT32 count);
  // While held, messages the backend posts to the page stay pending, so that a test can start a
  // navigation before they are delivered; releasing delivers those still pending.
  void hold_messages(bool hold);

  // --- what the backend did ---
  bool alive() const;   // the web view object still exists
  bool closed() const;  // the controller was closed
  HWND parent() const;
  std::wstring source() const;
  std::vector<std::wstring> navigations() const;  // Navigate's addresses, "reload" for Reload
  std::vector<PostedMessage> messages() const;
  std::vector<std::wstring> document_scripts() const;  // added and not removed, in order
  std::vector<std::wstring> executed_scripts() const;
  std::vector<ResourceFilter> filters() const;
  std::optional<bool> setting(std::wstring_view name) const;  // "IsWebMessageEnabled", ...
  std::wstring user_agent() const;
  RECT bounds() const;
  bool visible() const;
  double zoom() const;
  std::optional<COREWEBVIEW2_COLOR> background() const;
  std::vector<COREWEBVIEW2_MOVE_FOCUS_REASON> focus_moves() const;
  std::vector<COREWEBVIEW2_PRINT_DIALOG_KIND> print_dialogs() const;
  // "start <term>" (with " case" when case-sensitive), "next", "previous", "stop".
  std::vector<std::wstring> find_calls() const;
  // The backend's answer to the last document request of a navigation, kept.
  std::optional<Response> last_document_response() const;
  // Handlers now registered for an event, by the event's name ("NavigationStarting", ...).
  std::size_t handlers(std::string_view event) const;

  const std::shared_ptr<ViewRecord>& record() const { return record_; }

 private:
  std::shared_ptr<ViewRecord> record_;
};

class Engine {
 public:
  struct Options {
    // Whether a navigation that no WebResourceRequested handler answered loads (as from a
    // network) or fails with COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT.
    bool network = true;
    std::wstring browser_version = L"120.0.0.0-fake";
  };

  Engine();
  explicit Engine(Options options);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The engine that `create_environment` forwards to: the one most recently made and not gone.
  static Engine* current();

  // QueryInterface for a version of `family` above `version` answers E_NOINTERFACE
  // ("ICoreWebView2" 27 hides the find interface of ICoreWebView2_28).
  void limit(std::string family, int version);
  // The environment's creation completes with this error (no runtime, a locked profile...).
  void fail_environment(HRESULT error);
  // Controllers' creation completes with this error.
  void fail_controllers(HRESULT error);
  // The JSON result of each ExecuteScript (by default "null", as for a script returning nothing).
  void answer_scripts(std::function<std::wstring(std::wstring_view script)> answer);

  HRESULT create_environment(PCWSTR browser_folder, PCWSTR user_data_folder,
                             ICoreWebView2EnvironmentOptions* options,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

  std::vector<EnvironmentRequest> environments() const;
  std::vector<WebView> web_views() const;

  // Dispatches the thread's messages until the engine has nothing pending (no queued task, no
  // open deferral) and the backend posted nothing more; false if that did not happen within
  // `timeout_ms`. A WM_QUIT met on the way is put back and ends the wait.
  bool run_until_idle(DWORD timeout_ms = 10000);
  std::size_t pending() const;
  // Calls the backend made on the engine's objects from a thread other than the UI thread (they
  // fail with RPC_E_WRONG_THREAD, as the runtime's do).
  int wrong_thread_calls() const;
  // `live_objects()` of this engine alone: what an earlier test leaked does not count here.
  std::vector<std::string> live_objects() const;

  EngineState& state() { return *state_; }

 private:
  std::shared_ptr<EngineState> state_;
};

// The function the backend calls instead of the loader's: forwards to Engine::current(), or
// answers HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), as the loader does without a runtime.
HRESULT STDAPICALLTYPE create_environment(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

// Every object of the engine still alive and every handler reference it still holds, by type
// name ("WebView", "Controller", "handler ICoreWebView2NavigationStartingEventHandler", ...).
std::vector<std::string> live_objects();

}  // namespace zanfo::fake_webview2
