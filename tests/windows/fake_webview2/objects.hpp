// The engine's objects: what the backend reaches through the SDK's interfaces. Each derives
// from the generated stub of the highest interface it offers and overrides only what the
// backend calls; every other method answers E_NOTIMPL.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "com.hpp"

// The second step lets an argument that is itself a macro expand before ## glues the L to it.
// FAKE_WIDEN("IsScriptEnabled") ends as the wide literal L"IsScriptEnabled".
#define FAKE_WIDEN_(x) L##x
#define FAKE_WIDEN(x) FAKE_WIDEN_(x)

// add_/remove_ of an event whose handlers the object keeps (and counts) in `Name##_`.
#define FAKE_EVENT(Name, Handler)                                                                  \
  HRESULT STDMETHODCALLTYPE add_##Name(Handler* handler, EventRegistrationToken* token) override { \
    if (HRESULT refused = usable(); FAILED(refused)) return refused;                               \
    return Name##_.add(handler, token);                                                            \
  }                                                                                                \
  HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken token) override {                 \
    return Name##_.remove(token);                                                                  \
  }                                                                                                \
  NamedEvent<Handler> Name##_{events_, #Name};

// `value` must name a BOOL member of the class that uses the macro. The setter stores what it is
// given, so a nonzero value other than TRUE survives; code that needs a plain bool has to compare
// with FALSE, as `handled_ != FALSE` does. Neither accessor asks usable(), so unlike add_ from
// FAKE_EVENT they go on succeeding whatever state the object is in.
#define FAKE_BOOL(Name, value)                               \
  HRESULT STDMETHODCALLTYPE get_##Name(BOOL* out) override { \
    if (!out) return E_POINTER;                              \
    *out = value;                                            \
    return S_OK;                                             \
  }                                                          \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL in) override {   \
    value = in;                                              \
    return S_OK;                                             \
  }

namespace zanfo::fake_webview2 {

// An event list that knows its name, for `WebView::handlers`.
template <class H>
class NamedEvent : public Event<H> {
 public:
  // The index gets a raw pointer to this list, so the list must stay at its address for as long as
  // the index is read. That holds for a list that is a member of the object whose base owns
  // `events_`: the base is built before the list. Two events under one name would share one entry,
  // the later replacing the earlier.
  NamedEvent(EventIndex& index, const char* name) { index[name] = this; }
};

// What one web view and its controller were asked, kept beyond the objects' lives.
struct ViewRecord {
  // Weak, so that a record kept after the engine does not prolong the engine's life. Lock it and
  // test the result before each use.
  std::weak_ptr<EngineState> engine;
  // Both pointers own nothing. The view and the controller hold this record by shared_ptr, so a
  // counted reference back to them would close a cycle and none of them would be freed. Test for
  // null before use.
  FakeWebView* view = nullptr;  // while it lives
  FakeController* controller = nullptr;
  HWND parent = nullptr;
  bool closed = false;

  std::wstring source = L"about:blank";
  std::vector<std::wstring> navigations;
  std::vector<PostedMessage> messages;
  std::vector<std::pair<std::wstring, std::wstring>> document_scripts;  // id, script
  std::vector<std::wstring> executed_scripts;
  std::vector<ResourceFilter> filters;
  // Empty is a state of its own here: it differs from a stored response that merely has no
  // content.
  std::optional<Response> last_document_response;

  // std::less<> allows a lookup with a plain wide string, such as the names FakeSettings passes,
  // without building a std::wstring first. Use find for reading: operator[] would add a false
  // entry for a name that was not there.
  std::map<std::wstring, bool, std::less<>> settings;
  std::wstring user_agent = L"Mozilla/5.0 (Windows NT 10.0; Win64; x64) fake WebView2";

  RECT bounds{};
  bool visible = true;
  double zoom = 1.0;
  // Empty means that no colour is recorded. A zeroed COREWEBVIEW2_COLOR could not say so, since
  // alpha 0 is a real colour, fully transparent.
  std::optional<COREWEBVIEW2_COLOR> background;
  std::vector<COREWEBVIEW2_MOVE_FOCUS_REASON> focus_moves;
  std::vector<COREWEBVIEW2_PRINT_DIALOG_KIND> print_dialogs;
  std::vector<std::wstring> find_calls;
  INT32 find_matches = 0;

  UINT64 last_navigation_id = 0;
  // Empty means that no navigation is in flight. The optional keeps that apart from an id, so no
  // number has to be reserved for it.
  std::optional<UINT64> navigation_in_flight;
  std::wstring uri_in_flight;
  int next_script_id = 0;
  bool hold_messages = false;

  ViewRecord();
};

// Delivers the messages posted to the page and still pending (unless they are held).
void deliver_pending(ViewRecord& record);

// Declared early because FakeWebView holds a Ref to the environment, whose class comes last. The
// constructor and destructor of FakeWebView are defined out of line for the same reason: there the
// complete type can be in view when the Ref is copied or released.
class FakeEnvironment;

// --- event arguments ---

class NavigationStartingArgs final : public Object<ICoreWebView2NavigationStartingEventArgs3> {
 public:
  // The ids and flags describe the navigation as it was when the event was raised. Cancel is not a
  // parameter: it starts FALSE and changes only through put_Cancel.
  NavigationStartingArgs(std::shared_ptr<EngineState> engine, std::wstring uri, bool user,
                         bool redirect, UINT64 id, COREWEBVIEW2_NAVIGATION_KIND kind)
      : Object(std::move(engine), "NavigationStartingEventArgs"),
        uri_(std::move(uri)),
        user_(user),
        redirect_(redirect),
        id_(id),
        kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return out_string(uri_, out); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override {
    if (!out) return E_POINTER;
    *out = user_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* out) override {
    if (!out) return E_POINTER;
    *out = redirect_;
    return S_OK;
  }
  // The one value a handler can change. The handlers of one event share the argument object, so
  // with several of them the last put_Cancel wins.
  FAKE_BOOL(Cancel, cancel_)
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override {
    if (!out) return E_POINTER;
    *out = id_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationKind(COREWEBVIEW2_NAVIGATION_KIND* out) override {
    if (!out) return E_POINTER;
    *out = kind_;
    return S_OK;
  }
  // Read it after the handlers have returned, since put_Cancel may change the value until then.
  // Any nonzero BOOL counts as cancelled.
  bool cancelled() const { return cancel_; }

 private:
  std::wstring uri_;
  // Held as BOOL, so the getters copy it out unchanged; the constructor's `true` becomes 1, which
  // is TRUE.
  BOOL user_;
  BOOL redirect_;
  UINT64 id_;
  COREWEBVIEW2_NAVIGATION_KIND kind_;
  BOOL cancel_ = FALSE;
};

// Everything is fixed by the constructor and there are no setters, so a handler can read the
// result but cannot alter what a later handler sees. The class does not check that the values
// agree: the caller must pass a success flag, an error status and an HTTP status that fit
// together.
class NavigationCompletedArgs final : public Object<ICoreWebView2NavigationCompletedEventArgs2> {
 public:
  NavigationCompletedArgs(std::shared_ptr<EngineState> engine, bool success,
                          COREWEBVIEW2_WEB_ERROR_STATUS status, UINT64 id, int http_status)
      : Object(std::move(engine), "NavigationCompletedEventArgs"),
        success_(success),
        status_(status),
        id_(id),
        http_status_(http_status) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* out) override {
    if (!out) return E_POINTER;
    *out = success_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* out) override {
    if (!out) return E_POINTER;
    *out = status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override {
    if (!out) return E_POINTER;
    *out = id_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_HttpStatusCode(int* out) override {
    if (!out) return E_POINTER;
    *out = http_status_;
    return S_OK;
  }

 private:
  BOOL success_;
  COREWEBVIEW2_WEB_ERROR_STATUS status_;
  UINT64 id_;
  int http_status_;
};

class WebMessageArgs final : public Object<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  WebMessageArgs(std::shared_ptr<EngineState> engine, std::wstring source, WebMessage message)
      : Object(std::move(engine), "WebMessageReceivedEventArgs"),
        source_(std::move(source)),
        message_(std::move(message)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override { return out_string(source_, out); }
  // Works for a message of any kind, string or not, which makes it the fallback when
  // TryGetWebMessageAsString refuses.
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* out) override {
    return out_string(message_.json, out);
  }
  // `*out` is cleared before the call can fail, so a caller that frees its pointer regardless of
  // the result frees null and not a stale value. A message without a string gives E_INVALIDARG
  // here, while get_WebMessageAsJson still delivers its JSON.
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // The reference: a message that is not a string fails with E_INVALIDARG.
    if (!message_.string) return E_INVALIDARG;
    return out_string(*message_.string, out);
  }

 private:
  std::wstring source_;
  WebMessage message_;
};

class NewWindowArgs final : public Object<ICoreWebView2NewWindowRequestedEventArgs2> {
 public:
  NewWindowArgs(std::shared_ptr<EngineState> engine, std::wstring uri, bool user)
      : Object(std::move(engine), "NewWindowRequestedEventArgs"),
        uri_(std::move(uri)),
        user_(user) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return out_string(uri_, out); }
  // Kept in a Ref until the arguments die, so answer() can still see it after the handler has
  // returned. A second call replaces the first window.
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) override {
    new_window_ = Ref<ICoreWebView2>(window);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** out) override {
    return new_window_.copy_to(out);
  }
  FAKE_BOOL(Handled, handled_)
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override {
    if (!out) return E_POINTER;
    *out = user_;
    return S_OK;
  }
  // The window's name is fixed as empty, as for a window opened without one; the constructor takes
  // no name.
  HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* out) override { return out_string(L"", out); }
  // Reduces the handlers' choices to two independent flags, so call it once they have returned. A
  // handler that sets Handled and gives no window yields {true, false}; one that does nothing
  // yields {false, false}.
  NewWindowAnswer answer() const { return {handled_ != FALSE, static_cast<bool>(new_window_)}; }

 private:
  std::wstring uri_;
  BOOL user_;
  BOOL handled_ = FALSE;
  Ref<ICoreWebView2> new_window_;
};

class PermissionArgs final : public Object<ICoreWebView2PermissionRequestedEventArgs3> {
 public:
  PermissionArgs(std::shared_ptr<EngineState> engine, std::wstring uri,
                 COREWEBVIEW2_PERMISSION_KIND kind, bool user)
      : Object(std::move(engine), "PermissionRequestedEventArgs"),
        uri_(std::move(uri)),
        kind_(kind),
        user_(user) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return out_string(uri_, out); }
  HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* out) override {
    if (!out) return E_POINTER;
    *out = kind_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override {
    if (!out) return E_POINTER;
    *out = user_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* out) override {
    if (!out) return E_POINTER;
    *out = state_;
    return S_OK;
  }
  // The value is stored unchecked and does not touch Handled: a backend that wants to answer fully
  // has to set both, and answer() reports them separately.
  HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE state) override {
    state_ = state;
    return S_OK;
  }
  FAKE_BOOL(Handled, handled_)
  FAKE_BOOL(SavesInProfile, saves_)
  PermissionAnswer answer() const { return {state_, handled_ != FALSE, saves_ != FALSE}; }

 private:
  std::wstring uri_;
  COREWEBVIEW2_PERMISSION_KIND kind_;
  BOOL user_;
  // An event that no handler answers therefore reports DEFAULT, which a test can tell from an
  // explicit allow or deny.
  COREWEBVIEW2_PERMISSION_STATE state_ = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
  BOOL handled_ = FALSE;
  // Starts TRUE, so a decision counts as saved unless the handler calls put_SavesInProfile(FALSE).
  // A backend that must ask again each time has to make that call, and answer() shows whether it
  // did.
  BOOL saves_ = TRUE;
};

// Only the kind varies between events. The reason, the exit code and the description are
// constants, so a test cannot use them to tell one failure from another.
class ProcessFailedArgs final : public Object<ICoreWebView2ProcessFailedEventArgs2> {
 public:
  ProcessFailedArgs(std::shared_ptr<EngineState> engine, COREWEBVIEW2_PROCESS_FAILED_KIND kind)
      : Object(std::move(engine), "ProcessFailedEventArgs"), kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* out) override {
    if (!out) return E_POINTER;
    *out = kind_;
    return S_OK;
  }
  // The same reason for each kind, including kinds that describe an unresponsive process; backend
  // code that branches on the reason sees just this one branch here.
  HRESULT STDMETHODCALLTYPE get_Reason(COREWEBVIEW2_PROCESS_FAILED_REASON* out) override {
    if (!out) return E_POINTER;
    *out = COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ExitCode(int* out) override {
    if (!out) return E_POINTER;
    *out = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ProcessDescription(LPWSTR* out) override {
    return out_string(L"", out);
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

class KeyArgs final : public Object<ICoreWebView2AcceleratorKeyPressedEventArgs2> {
 public:
  KeyArgs(std::shared_ptr<EngineState> engine, COREWEBVIEW2_KEY_EVENT_KIND kind, UINT key)
      : Object(std::move(engine), "AcceleratorKeyPressedEventArgs"), kind_(kind), key_(key) {}
  HRESULT STDMETHODCALLTYPE get_KeyEventKind(COREWEBVIEW2_KEY_EVENT_KIND* out) override {
    if (!out) return E_POINTER;
    *out = kind_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* out) override {
    if (!out) return E_POINTER;
    *out = key_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_KeyEventLParam(INT* out) override {
    if (!out) return E_POINTER;
    *out = 1;  // one repetition, as a first press
    return S_OK;
  }
  // The struct is zeroed first, so fields not set below read as zero. A key-up, plain or system,
  // reports RepeatCount 1 with WasKeyDown and IsKeyReleased both TRUE, since a key must be down
  // before it is released. A key-down reports RepeatCount 1 with both FALSE, as for a key that was
  // up until now.
  HRESULT STDMETHODCALLTYPE get_PhysicalKeyStatus(COREWEBVIEW2_PHYSICAL_KEY_STATUS* out) override {
    if (!out) return E_POINTER;
    *out = {};
    out->RepeatCount = 1;
    out->WasKeyDown = kind_ == COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP ||
                      kind_ == COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_UP;
    out->IsKeyReleased = out->WasKeyDown;
    return S_OK;
  }
  FAKE_BOOL(Handled, handled_)
  FAKE_BOOL(IsBrowserAcceleratorKeyEnabled, browser_key_)
  bool handled() const { return handled_ != FALSE; }

 private:
  COREWEBVIEW2_KEY_EVENT_KIND kind_;
  UINT key_;
  BOOL handled_ = FALSE;
  // Starts TRUE: the browser's own use of the key stays enabled until a handler turns it off. It
  // is independent of Handled.
  BOOL browser_key_ = TRUE;
};

// What a handler takes to answer an event later: the event's outcome is final at Complete.
class FakeDeferral final : public Object<ICoreWebView2Deferral> {
 public:
  // `completed` must hold a callable, even an empty lambda. Complete() takes an empty function to
  // mean "already completed" and returns early, which would leave the count raised for good.
  FakeDeferral(std::shared_ptr<EngineState> engine, std::function<void()> completed)
      : Object(std::move(engine), "Deferral"), completed_(std::move(completed)) {
    // Goes through the base's engine_, because the `engine` parameter has been moved from by now
    // and is null.
    ++engine_->open_deferrals;
  }
  // A deferral released without Complete() is completed here, so the count falls and the callback
  // runs in either case. The virtual call is well defined: during this destructor it reaches this
  // class's own override, and completed_ is still alive. The callback must not throw, since
  // destructors are noexcept by default.
  ~FakeDeferral() override { Complete(); }
  HRESULT STDMETHODCALLTYPE Complete() override {
    // An empty function marks a deferral that is already completed. A second Complete(), or the
    // destructor after an explicit one, ends here, so the count drops once per deferral.
    if (!completed_) return S_OK;
    --engine_->open_deferrals;
    // The callback is moved out and the member emptied before the call. If the callback calls
    // Complete() again or releases this deferral, the guard above finds nothing left to do. The
    // explicit nullptr is needed because a moved-from std::function has an unspecified state.
    auto completed = std::move(completed_);
    completed_ = nullptr;
    completed();
    return S_OK;
  }

 private:
  std::function<void()> completed_;
};

class DownloadArgs final : public Object<ICoreWebView2DownloadStartingEventArgs> {
 public:
  // `answer` must not be null: the constructor writes through it at once, and the accessors use it
  // without a test.
  DownloadArgs(std::shared_ptr<EngineState> engine, std::wstring path,
               std::shared_ptr<DownloadAnswer> answer)
      : Object(std::move(engine), "DownloadStartingEventArgs"), answer_(std::move(answer)) {
    // Seeds the answer with the path the engine proposes, so a handler that leaves the path alone
    // still yields a usable result_path.
    answer_->result_path = std::move(path);
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* out) override {
    if (!out) return E_POINTER;
    *out = answer_->cancelled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    // Turned into a plain bool, so put_Cancel(5) reads back as 1 and not as 5, unlike the setters
    // made by FAKE_BOOL.
    answer_->cancelled = cancel != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* out) override {
    return out_string(answer_->result_path, out);
  }
  HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR path) override {
    // A null path is refused and the earlier one stays. The test is required: assigning a null
    // pointer to a std::wstring is undefined behaviour.
    if (!path) return E_INVALIDARG;
    answer_->result_path = path;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* out) override {
    if (!out) return E_POINTER;
    *out = answer_->handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    answer_->handled = handled != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override {
    if (!out) return E_POINTER;
    // Stays true after the deferral completes: it records that one was asked for, not that one is
    // open. Open ones are counted in engine_->open_deferrals.
    answer_->deferred = true;
    // The callback has nothing to do, because the handler's late changes already land in the
    // shared answer_. It still has to be a real lambda, or Complete() would not lower the count.
    // Calling GetDeferral twice makes two deferrals, each counted.
    return make<FakeDeferral>(engine_, [] {}).copy_to(out);
  }

 private:
  // Written straight into what the test reads: after a deferral the answer is read at the end.
  std::shared_ptr<DownloadAnswer> answer_;
};

class FakeRequest final : public Object<ICoreWebView2WebResourceRequest> {
 public:
  FakeRequest(std::shared_ptr<EngineState> engine, std::wstring uri, std::wstring method)
      : Object(std::move(engine), "WebResourceRequest"),
        uri_(std::move(uri)),
        method_(std::move(method)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return out_string(uri_, out); }
  // Changes this object's copy only. A null is refused with E_INVALIDARG and the old URI stays.
  HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR uri) override {
    if (!uri) return E_INVALIDARG;
    uri_ = uri;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* out) override { return out_string(method_, out); }
  HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR method) override {
    if (!method) return E_INVALIDARG;
    method_ = method;
    return S_OK;
  }
  // Succeeds with a null stream, so a caller has to test the pointer and not just the HRESULT.
  HRESULT STDMETHODCALLTYPE get_Content(IStream** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;  // a GET carries no body
    return S_OK;
  }

 private:
  std::wstring uri_;
  std::wstring method_;
};

class FakeResponse final : public Object<ICoreWebView2WebResourceResponse> {
 public:
  FakeResponse(std::shared_ptr<EngineState> engine, IStream* content, int status,
               std::wstring reason, std::wstring headers)
      : Object(std::move(engine), "WebResourceResponse"),
        content_(content),
        status_(status),
        reason_(std::move(reason)),
        headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE get_Content(IStream** out) override { return content_.copy_to(out); }
  // Replaces the stream but leaves the status, reason and headers as they are. Headers that
  // describe the content, such as its length, are not recomputed.
  HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override {
    content_ = Ref<IStream>(content);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* out) override {
    if (!out) return E_POINTER;
    *out = status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_StatusCode(int status) override {
    status_ = status;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* out) override {
    return out_string(reason_, out);
  }
  // Null is taken as an empty phrase, where FakeRequest's setters refuse it. The replacement also
  // keeps a null pointer from reaching std::wstring.
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) override {
    reason_ = reason ? reason : L"";
    return S_OK;
  }
  // What the page would receive; the stream is read from its start and left where it was.
  Response read() const;

 private:
  // read() is const and still moves this stream's position, because const covers the Ref and not
  // the object it points to. That is why the position has to be restored: the backend may hold the
  // same stream.
  Ref<IStream> content_;
  int status_;
  std::wstring reason_;
  std::wstring headers_;
};

class ResourceArgs final : public Object<ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  ResourceArgs(std::shared_ptr<EngineState> engine, Ref<FakeRequest> request,
               COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
      : Object(std::move(engine), "WebResourceRequestedEventArgs"),
        request_(std::move(request)),
        context_(context) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
    return request_.copy_to(out);
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** out) override {
    return response_.copy_to(out);
  }
  // The last call wins, whichever handler makes it. The handler may release its own reference
  // afterwards, as response_ keeps one.
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    response_ = Ref<ICoreWebView2WebResourceResponse>(response);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* out) override {
    if (!out) return E_POINTER;
    *out = context_;
    return S_OK;
  }
  // The backend's answer, when it gave one made by the engine's environment.
  std::optional<Response> response() const;

 private:
  Ref<FakeRequest> request_;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
  // Held as the interface and not as FakeResponse, because a caller may pass its own
  // implementation. response() therefore has to establish that the object is the engine's before
  // it treats it as a FakeResponse, and answers with an empty optional otherwise.
  Ref<ICoreWebView2WebResourceResponse> response_;
};

// --- find ---

class FakeFindOptions final : public Object<ICoreWebView2FindOptions> {
 public:
  explicit FakeFindOptions(std::shared_ptr<EngineState> engine)
      : Object(std::move(engine), "FindOptions") {}
  HRESULT STDMETHODCALLTYPE get_FindTerm(LPWSTR* out) override { return out_string(term_, out); }
  // Null clears the term and does not fail, so get_FindTerm then yields an empty string.
  HRESULT STDMETHODCALLTYPE put_FindTerm(LPCWSTR term) override {
    term_ = term ? term : L"";
    return S_OK;
  }
  FAKE_BOOL(IsCaseSensitive, case_sensitive_)
  FAKE_BOOL(ShouldHighlightAllMatches, highlight_all_)
  FAKE_BOOL(ShouldMatchWord, match_word_)
  FAKE_BOOL(SuppressDefaultFindDialog, suppress_dialog_)

 private:
  std::wstring term_;
  BOOL case_sensitive_ = FALSE;
  BOOL highlight_all_ = TRUE;
  BOOL match_word_ = FALSE;
  BOOL suppress_dialog_ = FALSE;
};

class FakeFind final : public Object<ICoreWebView2Find> {
 public:
  FakeFind(std::shared_ptr<EngineState> engine, std::shared_ptr<ViewRecord> record)
      : Object(std::move(engine), "Find"), record_(std::move(record)) {}
  HRESULT STDMETHODCALLTYPE get_ActiveMatchIndex(INT32* out) override;
  HRESULT STDMETHODCALLTYPE get_MatchCount(INT32* out) override;
  // The add_ half asks usable() first and the remove_ half does not, so a backend can still take
  // its handlers off during teardown, when the view no longer accepts new ones.
  FAKE_EVENT(ActiveMatchIndexChanged, ICoreWebView2FindActiveMatchIndexChangedEventHandler)
  FAKE_EVENT(MatchCountChanged, ICoreWebView2FindMatchCountChangedEventHandler)
  HRESULT STDMETHODCALLTYPE Start(ICoreWebView2FindOptions* options,
                                  ICoreWebView2FindStartCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE FindNext() override;
  HRESULT STDMETHODCALLTYPE FindPrevious() override;
  HRESULT STDMETHODCALLTYPE Stop() override;
  // A handler left in the two lists may hold the view, and the view holds this object through
  // find_. Such a cycle of references would keep them all alive.
  void drop_handlers();

 private:
  // A class that uses FAKE_EVENT must provide this. It may be private, since the macro's methods
  // are members too.
  HRESULT usable() const;
  void step(int by);

  std::shared_ptr<ViewRecord> record_;
  INT32 count_ = 0;
  // With count_ at 3 the valid values are 1, 2 and 3, so 0 is not a position. Stepping past either
  // end has to allow for that offset: a bare modulo by 3 would turn 3 into 0.
  INT32 active_ = -1;  // 1-based; -1 while nothing is found
};

// --- settings ---

class FakeSettings final : public Object<ICoreWebView2Settings9> {
 public:
  FakeSettings(std::shared_ptr<EngineState> engine, std::shared_ptr<ViewRecord> record)
      : Object(std::move(engine), "Settings"), record_(std::move(record)) {}

// The method name and the key come from one token, so they cannot drift apart:
// FAKE_SETTING(IsZoomControlEnabled) makes get_IsZoomControlEnabled call
// get(L"IsZoomControlEnabled", out). Adding a setting takes one line below. The macro relies on
// this class's get and put, hence the #undef after its last use.
#define FAKE_SETTING(Name)                                   \
  HRESULT STDMETHODCALLTYPE get_##Name(BOOL* out) override { \
    return get(FAKE_WIDEN(#Name), out);                      \
  }                                                          \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL in) override {   \
    return put(FAKE_WIDEN(#Name), in);                       \
  }
  FAKE_SETTING(IsScriptEnabled)
  FAKE_SETTING(IsWebMessageEnabled)
  FAKE_SETTING(AreDefaultScriptDialogsEnabled)
  FAKE_SETTING(IsStatusBarEnabled)
  FAKE_SETTING(AreDevToolsEnabled)
  FAKE_SETTING(AreDefaultContextMenusEnabled)
  FAKE_SETTING(AreHostObjectsAllowed)
  FAKE_SETTING(IsZoomControlEnabled)
  FAKE_SETTING(IsBuiltInErrorPageEnabled)
  FAKE_SETTING(AreBrowserAcceleratorKeysEnabled)
  FAKE_SETTING(IsPasswordAutosaveEnabled)
  FAKE_SETTING(IsGeneralAutofillEnabled)
  FAKE_SETTING(IsPinchZoomEnabled)
  FAKE_SETTING(IsSwipeNavigationEnabled)
  FAKE_SETTING(IsReputationCheckingRequired)
  FAKE_SETTING(IsNonClientRegionSupportEnabled)
#undef FAKE_SETTING
  HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* out) override {
    return out_string(record_->user_agent, out);
  }
  // Written to the shared record, so a test reads the value there even after this object is gone.
  // Null is refused and keeps the previous agent.
  HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR value) override {
    if (!value) return E_INVALIDARG;
    record_->user_agent = value;
    return S_OK;
  }

 private:
  HRESULT get(const wchar_t* name, BOOL* out) const;
  HRESULT put(const wchar_t* name, BOOL value);

  // Shared, not a pointer to the view: a backend may hold the settings longer than the view, and
  // the accessors must still find a live record.
  std::shared_ptr<ViewRecord> record_;
};

// --- the web view, its controller, the environment ---

class FakeWebView final : public Object<ICoreWebView2_28> {
 public:
  FakeWebView(std::shared_ptr<EngineState> engine, std::shared_ptr<ViewRecord> record,
              Ref<FakeEnvironment> environment);
  ~FakeWebView() override;

  // Hands out the base interface; the backend has to query it for a later version to reach the
  // newer settings that FakeSettings offers.
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override;
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override;
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
  HRESULT STDMETHODCALLTYPE Reload() override;
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE
  ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override;
  // The same text means different things to this and the next method: 42 posted as JSON reaches
  // the page as a number, posted as a string it arrives as the string "42".
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override;
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override;
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(
      const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(
      const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* out) override;
  HRESULT STDMETHODCALLTYPE get_Environment(ICoreWebView2Environment** out) override;
  HRESULT STDMETHODCALLTYPE ShowPrintUI(COREWEBVIEW2_PRINT_DIALOG_KIND kind) override;
  HRESULT STDMETHODCALLTYPE get_Find(ICoreWebView2Find** out) override;

  // These lists are declared before record_, so they are destroyed after it. A handler still
  // listed when the destructor's body ends is released when record_, settings_ and find_ are
  // already gone, and must not call back into the view then.
  FAKE_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler)
  FAKE_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler)
  FAKE_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler)
  FAKE_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler)
  FAKE_EVENT(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler)
  FAKE_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler)
  FAKE_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler)
  FAKE_EVENT(DownloadStarting, ICoreWebView2DownloadStartingEventHandler)
  // Accepted and kept, never raised: the engine has no page to raise them from.
  FAKE_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler)
  FAKE_EVENT(SourceChanged, ICoreWebView2SourceChangedEventHandler)
  FAKE_EVENT(HistoryChanged, ICoreWebView2HistoryChangedEventHandler)
  FAKE_EVENT(FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler)
  FAKE_EVENT(FrameNavigationCompleted, ICoreWebView2NavigationCompletedEventHandler)
  FAKE_EVENT(ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler)
  FAKE_EVENT(DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler)
  FAKE_EVENT(ContainsFullScreenElementChanged,
             ICoreWebView2ContainsFullScreenElementChangedEventHandler)
  FAKE_EVENT(WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler)
  FAKE_EVENT(DOMContentLoaded, ICoreWebView2DOMContentLoadedEventHandler)
  FAKE_EVENT(FrameCreated, ICoreWebView2FrameCreatedEventHandler)

  // The engine's side.
  HRESULT usable() const;
  void close();  // the controller was closed: no more events, every handler released
  // The defaults describe a navigation started by the program: not redirected, to a new document,
  // with Load::complete. A caller sets the URI and just the fields in which its case differs.
  struct NavigationRequest {
    std::wstring uri;
    bool user_initiated = false;
    bool redirect = false;
    COREWEBVIEW2_NAVIGATION_KIND kind = COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT;
    Load load = Load::complete;
    COREWEBVIEW2_WEB_ERROR_STATUS error = COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED;
  };
  NavigationOutcome start_navigation(const NavigationRequest& request);
  // Takes the id separately from the record's navigation_in_flight, so that a completion arriving
  // late can be told from the navigation now under way.
  void finish_navigation(UINT64 id, std::wstring uri, bool success,
                         COREWEBVIEW2_WEB_ERROR_STATUS error, int http_status);
  void message_from_page(std::wstring source, WebMessage message);
  NewWindowAnswer new_window(std::wstring uri, bool user);
  PermissionAnswer permission(std::wstring uri, COREWEBVIEW2_PERMISSION_KIND kind, bool user);
  void process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
  void raise_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
  void download(std::wstring uri, std::wstring path, std::shared_ptr<DownloadAnswer> answer);
  // Raises WebResourceRequested if a filter matches; `matched` says whether one did.
  std::optional<Response> resource(std::wstring uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                                   bool* matched = nullptr);
  // Expects the name given to FAKE_EVENT, such as "NavigationCompleted", without add_. It is a
  // string, so the compiler cannot catch a misspelling.
  std::size_t handlers(std::string_view event) const;
  // The reference is valid while the view lives. Copy the shared_ptr to read the record after the
  // view is gone.
  const std::shared_ptr<ViewRecord>& record() const { return record_; }

 private:
  HRESULT post_message(LPCWSTR text, bool json);

  std::shared_ptr<ViewRecord> record_;
  // The view keeps its environment alive, so get_Environment can answer even after the backend has
  // released its own reference.
  Ref<FakeEnvironment> environment_;
  Ref<FakeSettings> settings_;
  Ref<FakeFind> find_;
};

class FakeController final : public Object<ICoreWebView2Controller4> {
 public:
  FakeController(std::shared_ptr<EngineState> engine, std::shared_ptr<ViewRecord> record,
                 Ref<FakeWebView> view);
  ~FakeController() override;

  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* out) override;
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override;
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* out) override;
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override;
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* out) override;
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoom) override;
  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double zoom) override;
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override;
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* out) override;
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) override;
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override;
  HRESULT STDMETHODCALLTYPE Close() override;
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override;
  HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* out) override;
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) override;
  HRESULT STDMETHODCALLTYPE get_RasterizationScale(double* out) override;
  HRESULT STDMETHODCALLTYPE put_RasterizationScale(double scale) override;
  // This and AllowExternalDrop live in the controller and not in the record, so they are lost with
  // it and a test must read them through the interface.
  FAKE_BOOL(ShouldDetectMonitorScaleChanges, detect_scale_)
  HRESULT STDMETHODCALLTYPE get_BoundsMode(COREWEBVIEW2_BOUNDS_MODE* out) override;
  HRESULT STDMETHODCALLTYPE put_BoundsMode(COREWEBVIEW2_BOUNDS_MODE mode) override;
  FAKE_BOOL(AllowExternalDrop, external_drop_)

  FAKE_EVENT(AcceleratorKeyPressed, ICoreWebView2AcceleratorKeyPressedEventHandler)
  FAKE_EVENT(ZoomFactorChanged, ICoreWebView2ZoomFactorChangedEventHandler)
  FAKE_EVENT(MoveFocusRequested, ICoreWebView2MoveFocusRequestedEventHandler)
  FAKE_EVENT(GotFocus, ICoreWebView2FocusChangedEventHandler)
  FAKE_EVENT(LostFocus, ICoreWebView2FocusChangedEventHandler)
  FAKE_EVENT(RasterizationScaleChanged, ICoreWebView2RasterizationScaleChangedEventHandler)

  HRESULT usable() const;
  bool key(COREWEBVIEW2_KEY_EVENT_KIND kind, UINT virtual_key);
  std::size_t handlers(std::string_view event) const;

 private:
  void set_zoom(double zoom);

  std::shared_ptr<ViewRecord> record_;
  // Ownership runs one way: the controller holds the view, and the way back is the raw pointer in
  // the shared record. Releasing the controller therefore releases its hold on the view without a
  // cycle.
  Ref<FakeWebView> view_;
  double scale_ = 1.0;
  BOOL detect_scale_ = TRUE;
  BOOL external_drop_ = TRUE;
  COREWEBVIEW2_BOUNDS_MODE bounds_mode_ = COREWEBVIEW2_BOUNDS_MODE_USE_RAW_PIXELS;
};

class FakeEnvironment final : public Object<ICoreWebView2Environment15> {
 public:
  FakeEnvironment(std::shared_ptr<EngineState> engine, std::wstring user_data_folder)
      : Object(std::move(engine), "Environment"), user_data_folder_(std::move(user_data_folder)) {}

  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** out) override;
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* out) override;
  HRESULT STDMETHODCALLTYPE CreateFindOptions(ICoreWebView2FindOptions** out) override;
  HRESULT STDMETHODCALLTYPE get_UserDataFolder(LPWSTR* out) override;
  // Written out by hand because FAKE_EVENT would call usable(), which this class does not declare.
  // Adding a handler here has no precondition beyond those of the list itself.
  HRESULT STDMETHODCALLTYPE
  add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler* handler,
                                 EventRegistrationToken* token) override {
    return browser_versions_.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE
  remove_NewBrowserVersionAvailable(EventRegistrationToken token) override {
    return browser_versions_.remove(token);
  }

 private:
  std::wstring user_data_folder_;
  // The event name is spelled out as the macro would have produced it, so the list appears in
  // events_ under the same naming scheme as the others.
  NamedEvent<ICoreWebView2NewBrowserVersionAvailableEventHandler> browser_versions_{
      events_, "NewBrowserVersionAvailable"};
};

}  // namespace zanfo::fake_webview2
