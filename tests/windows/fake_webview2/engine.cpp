// The engine: its message-only window and queue (every event and completion runs from there,
// later), the list of live objects, the environment's creation, and the script API's handles.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>

#include "objects.hpp"
#include "text.hpp"

namespace zanfo::fake_webview2 {

namespace {

// Work is posted as closures in an engine's state, and each one is paired with a window message,
// so the thread's message loop decides when it runs. The calls that imitate a page post a step on
// the web view, pump that loop until nothing is left to do, and then return the step's answer.
// State is shared by reference count between the engine and its objects, while a process-wide
// registry notes each tracked object with the number of the newest engine. An engine has to be
// made, pumped and destroyed on one thread, because its window belongs to the thread that created
// it.
struct Registry {
  std::mutex mutex;
  std::uint64_t engine = 0;
  // Keyed by address, so two objects of the same type are two entries.
  std::map<const Tracked*, std::pair<std::string, std::uint64_t>> live;  // type, engine
};

// Never destroyed: a leaked object may be released after static destruction has begun.
Registry& registry() {
  static Registry* instance = new Registry;
  return *instance;
}

// The message carries no data: it only says that one more task may be taken from the front of the
// queue.
constexpr UINT run_task = WM_APP + 1;
constexpr wchar_t window_class[] = L"ZanfoFakeWebView2Engine";

Engine* current_engine = nullptr;

LRESULT CALLBACK engine_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == run_task) {
    auto* state = reinterpret_cast<EngineState*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    // The pointer is null until create_engine_window has stored it, which is after the messages
    // sent during creation.
    if (state) state->run_next();
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

HWND create_engine_window(EngineState* state) {
  // A class name can be registered only once per process, so the first engine does it and later
  // ones reuse the result. A failure is remembered too: every later engine then has no window, and
  // its post drops what it is given.
  static const ATOM registered = [] {
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = engine_window_proc;
    cls.hInstance = ::GetModuleHandleW(nullptr);
    cls.lpszClassName = window_class;
    return ::RegisterClassExW(&cls);
  }();
  if (!registered) return nullptr;
  HWND window = ::CreateWindowExW(0, window_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  ::GetModuleHandleW(nullptr), nullptr);
  // A plain pointer that owns nothing: the state must outlive the window, which is why ~Engine
  // destroys the window while it still holds the state.
  if (window) ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
  return window;
}

std::wstring read_option(IUnknown* options,
                         HRESULT (ICoreWebView2EnvironmentOptions::*get)(LPWSTR*)) {
  LPWSTR value = nullptr;
  auto* o = static_cast<ICoreWebView2EnvironmentOptions*>(options);
  // A failed getter reads the same as an empty option, and value is not touched because nothing
  // was handed over.
  if (FAILED((o->*get)(&value))) return {};
  return take_string(value);
}

// Reads what the backend's options object offers, through its interfaces only.
void read_options(ICoreWebView2EnvironmentOptions* options, EnvironmentRequest& request) {
  request.has_options = true;
  request.additional_browser_arguments =
      read_option(options, &ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments);
  request.language = read_option(options, &ICoreWebView2EnvironmentOptions::get_Language);
  request.target_compatible_browser_version =
      read_option(options, &ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion);

  ICoreWebView2EnvironmentOptions2* options2 = nullptr;
  // A backend without this interface is no error: the request keeps its default. On success the
  // pointer carries a reference, released below.
  if (SUCCEEDED(options->QueryInterface(IID_ICoreWebView2EnvironmentOptions2,
                                        reinterpret_cast<void**>(&options2))) &&
      options2) {
    BOOL exclusive = FALSE;
    if (SUCCEEDED(options2->get_ExclusiveUserDataFolderAccess(&exclusive))) {
      request.exclusive_user_data_folder_access = exclusive != FALSE;
    }
    options2->Release();
  }

  ICoreWebView2EnvironmentOptions4* options4 = nullptr;
  if (SUCCEEDED(options->QueryInterface(IID_ICoreWebView2EnvironmentOptions4,
                                        reinterpret_cast<void**>(&options4))) &&
      options4) {
    UINT32 count = 0;
    ICoreWebView2CustomSchemeRegistration** schemes = nullptr;
    // The caller owns everything handed out here: one reference on each scheme, each string, and
    // the arrays themselves. Missing any of them would leak memory or leave a scheme object alive.
    if (SUCCEEDED(options4->GetCustomSchemeRegistrations(&count, &schemes)) && schemes) {
      for (UINT32 i = 0; i < count; ++i) {
        ICoreWebView2CustomSchemeRegistration* scheme = schemes[i];
        // An empty slot has no reference to release and is not recorded.
        if (!scheme) continue;
        SchemeRegistration registration;
        LPWSTR name = nullptr;
        if (SUCCEEDED(scheme->get_SchemeName(&name))) registration.scheme = take_string(name);
        BOOL flag = FALSE;
        if (SUCCEEDED(scheme->get_TreatAsSecure(&flag))) registration.treat_as_secure = flag;
        // Cleared again so that the answer to the previous question cannot pass for this one if
        // the getter succeeds without writing.
        flag = FALSE;
        if (SUCCEEDED(scheme->get_HasAuthorityComponent(&flag))) registration.has_authority = flag;
        UINT32 origins_count = 0;
        LPWSTR* origins = nullptr;
        if (SUCCEEDED(scheme->GetAllowedOrigins(&origins_count, &origins)) && origins) {
          for (UINT32 o = 0; o < origins_count; ++o) {
            // take_string frees each origin, so only the array that held them remains to be freed
            // after the loop.
            registration.allowed_origins.push_back(take_string(origins[o]));
          }
          ::CoTaskMemFree(origins);
        }
        // The registration holds its own copies by now, so nothing in it depends on the scheme
        // object.
        scheme->Release();
        request.custom_schemes.push_back(std::move(registration));
      }
      ::CoTaskMemFree(schemes);
    }
    options4->Release();
  }
}

}  // namespace

// --- counting ---

Tracked::Tracked(std::string type) : type_(std::move(type)) {
  std::lock_guard lock(registry().mutex);
  // The engine number is fixed here. With engines 1 and 2 both alive, an object made now counts
  // for 2, even if engine 1 made it. Anything made before the first engine counts for 0.
  registry().live[this] = {type_, registry().engine};
}

Tracked::~Tracked() {
  std::lock_guard lock(registry().mutex);
  registry().live.erase(this);
}

std::uint64_t Tracked::begin_engine() {
  std::lock_guard lock(registry().mutex);
  return ++registry().engine;
}

namespace {

std::vector<std::string> live_of(std::optional<std::uint64_t> engine) {
  std::lock_guard lock(registry().mutex);
  std::vector<std::string> names;
  for (const auto& [object, entry] : registry().live) {
    // Without an engine number every entry is taken.
    if (!engine || entry.second == *engine) names.push_back(entry.first);
  }
  // The map is ordered by address, which changes from run to run; sorting by name gives tests a
  // stable list. Equal names stay, one for each object.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::vector<std::string> live_objects() {
  return live_of(std::nullopt);
}

std::int64_t next_token() {
  // Shared by all events and engines, so a token from one event matches nothing in another. The
  // first token is 1, which leaves a zero-initialised token matching no handler.
  static std::atomic<std::int64_t> last{0};
  return ++last;
}

HRESULT out_string(std::wstring_view value, LPWSTR* out) {
  if (!out) return E_POINTER;
  // One more character for the terminator: "abc" takes 4 characters, 8 bytes on Windows. An empty
  // value still gives a real, empty string and not null.
  auto* copy = static_cast<LPWSTR>(::CoTaskMemAlloc((value.size() + 1) * sizeof(wchar_t)));
  if (!copy) {
    *out = nullptr;
    return E_OUTOFMEMORY;
  }
  std::copy(value.begin(), value.end(), copy);
  copy[value.size()] = L'\0';
  *out = copy;
  return S_OK;
}

std::wstring take_string(LPWSTR value) {
  // Null reads as empty. The text is copied before the memory is freed, and the caller must not
  // use its pointer afterwards.
  std::wstring text = value ? value : L"";
  if (value) ::CoTaskMemFree(value);
  return text;
}

// --- the queue ---

void EngineState::post(std::function<void()> task) {
  // After the engine is gone nothing runs any more: the task (and what it holds) is dropped.
  if (!window) return;
  // Queued before the message is posted, so the message finds its task waiting.
  tasks.push_back(std::move(task));
  ::PostMessageW(window, run_task, 0, 0);
}

void EngineState::run_next() {
  if (tasks.empty()) return;
  // Taken off the queue before it runs: a task may post more work or pump the loop itself, and
  // must not be found at the front again.
  auto task = std::move(tasks.front());
  tasks.pop_front();
  task();
}

bool EngineState::allows(std::string_view family, int version) const {
  auto limit = limits.find(family);
  // The ceiling is inclusive: with a limit of 3, version 3 is answered and version 4 is refused. A
  // family without a limit offers every version, and a limit of 0 refuses its whole chain.
  return limit == limits.end() || version <= limit->second;
}

bool EngineState::run_until_idle(DWORD timeout_ms) {
  const ULONGLONG start = ::GetTickCount64();
  for (;;) {
    bool dispatched = false;
    MSG msg;
    // No window filter: the backend's own windows on this thread get their messages here too.
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      // The quit message is posted again because taking it would hide it from an outer loop. The
      // answer then tells only whether the queue was empty.
      if (msg.message == WM_QUIT) {
        ::PostQuitMessage(static_cast<int>(msg.wParam));
        return tasks.empty();
      }
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
      dispatched = true;
    }
    // An open deferral counts as work even with an empty queue, since its event is still waiting
    // for the handler to complete it.
    if (!dispatched && tasks.empty() && open_deferrals == 0) return true;
    // Checked after the idle test, so even a limit of 0 drains the messages once and can return
    // true.
    if (::GetTickCount64() - start > timeout_ms) return false;
    // Sleeps until input arrives, but at most 10 ms, so that the time limit and the deferrals are
    // looked at again when no message comes.
    if (!dispatched) ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

// --- the engine ---

Engine::Engine() : Engine(Options{}) {}

Engine::Engine(Options options) : state_(std::make_shared<EngineState>()) {
  state_->options = std::move(options);
  // Taken before this engine makes any object, so that they all count under its number.
  state_->serial = Tracked::begin_engine();
  state_->thread = ::GetCurrentThreadId();
  state_->window = create_engine_window(state_.get());
  // The newest engine receives the calls to the free create_environment.
  current_engine = this;
}

Engine::~Engine() {
  // Destroying an older engine leaves a newer one in place. Destroying the newest does not bring
  // the older one back.
  if (current_engine == this) current_engine = nullptr;
  if (state_->window) ::DestroyWindow(state_->window);
  // Must come before the tasks are released: post checks it, and a handler or object let go below
  // might try to queue more.
  state_->window = nullptr;
  // What the queue still holds is released now; nothing it releases can queue more.
  auto left = std::move(state_->tasks);
  // A moved-from container need not be empty, so it is emptied explicitly. Dropping the tasks also
  // breaks the cycle of a state whose queue holds objects that hold the state.
  state_->tasks.clear();
  left.clear();
}

Engine* Engine::current() {
  return current_engine;
}

void Engine::limit(std::string family, int version) {
  state_->limits[std::move(family)] = version;
}
void Engine::fail_environment(HRESULT error) {
  // Read when the completion runs, not when the environment is requested, so it also applies to
  // requests still in the queue.
  state_->environment_error = error;
}
void Engine::fail_controllers(HRESULT error) {
  state_->controller_error = error;
}
void Engine::answer_scripts(std::function<std::wstring(std::wstring_view)> answer) {
  state_->script_answer = std::move(answer);
}

HRESULT Engine::create_environment(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (!handler) return E_POINTER;
  EnvironmentRequest request;
  request.browser_folder = browser_folder ? browser_folder : L"";
  request.user_data_folder = user_data_folder ? user_data_folder : L"";
  if (options) read_options(options, request);
  // Recorded before the outcome is known, so requests that end in an error are listed as well.
  state_->environments.push_back(request);

  // The queued function may be copied, and a copy of Held would count as another live handler.
  // Through the shared pointer all copies stand for one reference and one entry.
  auto held =
      std::make_shared<Held<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>>(handler);
  // Weak, because the state owns the queue: a strong pointer inside a queued task would keep the
  // state alive through itself.
  std::weak_ptr<EngineState> weak = state_;
  state_->post([weak, held, folder = request.user_data_folder] {
    auto state = weak.lock();
    if (!state) return;
    if (FAILED(state->environment_error)) {
      (*held)->Invoke(state->environment_error, nullptr);
      return;
    }
    // This reference ends when the task returns, so the handler must take its own to keep the
    // environment.
    auto environment = make<FakeEnvironment>(state, folder);
    (*held)->Invoke(S_OK, environment.get());
  });
  return S_OK;
}

std::vector<EnvironmentRequest> Engine::environments() const {
  return state_->environments;
}

std::vector<WebView> Engine::web_views() const {
  std::vector<WebView> views;
  // Handles share the record, so one obtained earlier shows later changes too.
  for (const auto& record : state_->views) views.emplace_back(record);
  return views;
}

bool Engine::run_until_idle(DWORD timeout_ms) {
  return state_->run_until_idle(timeout_ms);
}
std::vector<std::string> Engine::live_objects() const {
  // Filtered by number, so objects left over from an earlier engine do not appear here.
  return live_of(state_->serial);
}

int Engine::wrong_thread_calls() const {
  return state_->wrong_thread_calls;
}

std::size_t Engine::pending() const {
  // A task that is running has already left the queue and is not counted.
  return state_->tasks.size();
}

HRESULT STDAPICALLTYPE create_environment(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  Engine* engine = Engine::current();
  // The same error the real loader gives when no WebView2 runtime is installed, so having no
  // engine looks like a machine without it.
  if (!engine) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  return engine->create_environment(browser_folder, user_data_folder, options, handler);
}

// --- messages from the page ---

WebMessage WebMessage::text(std::wstring_view value) {
  WebMessage message;
  message.string = std::wstring(value);
  // The JSON form of a string keeps its quotes: hi becomes "hi", five characters with the quotes
  // counted as two of four plus none added elsewhere.
  message.json = widen(nlohmann::json(narrow(value)).dump());
  return message;
}

WebMessage WebMessage::of_json(std::wstring_view value) {
  WebMessage message;
  // Taken as written, without parsing, and the string form is left at its default.
  message.json = std::wstring(value);
  return message;
}

// --- the script API's handle on one web view ---

namespace {

// Runs `step` on the live web view later, from the loop, and waits until the engine is idle.
template <class R, class F>
R on_view(const std::shared_ptr<ViewRecord>& record, F step) {
  auto state = record->engine.lock();
  // On the heap and shared with the task: if the wait gives up first, a task that runs later still
  // has somewhere to write.
  auto result = std::make_shared<R>();
  // With the engine or the view gone, the caller gets a default value: false, an empty optional or
  // an untouched answer.
  if (!state || !record->view) return *result;
  // The record's pointer is not a reference, so one is taken here to keep the view until the task
  // has run or been dropped.
  Ref<FakeWebView> view(record->view);
  state->post([view, result, step] { *result = step(*view.get()); });
  state->run_until_idle(10000);
  return *result;
}

}  // namespace

NavigationOutcome WebView::navigate_from_page(std::wstring_view uri, PageNavigation how) {
  FakeWebView::NavigationRequest request;
  request.uri = uri;
  request.user_initiated = how.user_initiated;
  request.redirect = how.redirect;
  request.load = how.load;
  request.error = how.error;
  return on_view<NavigationOutcome>(
      record_, [request](FakeWebView& view) { return view.start_navigation(request); });
}

void WebView::finish_navigation(UINT64 navigation_id, bool success,
                                COREWEBVIEW2_WEB_ERROR_STATUS error) {
  on_view<bool>(record_, [=](FakeWebView& view) {
    // The address in flight is read when the step runs, so it reflects what earlier tasks did. On
    // success the caller's error is ignored and the status is 200; on failure it is 0.
    view.finish_navigation(navigation_id, view.record()->uri_in_flight, success,
                           success ? COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN : error,
                           success ? 200 : 0);
    return true;
  });
}

void WebView::message_from_page(std::wstring_view source, const WebMessage& message) {
  // The source is copied because the caller's view may end before a delayed step runs.
  on_view<bool>(record_, [source = std::wstring(source), message](FakeWebView& view) {
    view.message_from_page(source, message);
    return true;
  });
}

NewWindowAnswer WebView::request_new_window(std::wstring_view uri, bool user_initiated) {
  return on_view<NewWindowAnswer>(record_,
                                  [uri = std::wstring(uri), user_initiated](FakeWebView& view) {
                                    return view.new_window(uri, user_initiated);
                                  });
}

PermissionAnswer WebView::request_permission(std::wstring_view uri,
                                             COREWEBVIEW2_PERMISSION_KIND kind,
                                             bool user_initiated) {
  return on_view<PermissionAnswer>(
      record_, [uri = std::wstring(uri), kind, user_initiated](FakeWebView& view) {
        return view.permission(uri, kind, user_initiated);
      });
}

void WebView::fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  on_view<bool>(record_, [kind](FakeWebView& view) {
    view.process_failed(kind);
    return true;
  });
}

bool WebView::press_key(COREWEBVIEW2_KEY_EVENT_KIND kind, UINT virtual_key) {
  auto state = record_->engine.lock();
  // This goes to the controller and not the view, so on_view does not fit. False means either that
  // the key was not handled or that there was no controller to ask.
  if (!state || !record_->controller) return false;
  Ref<FakeController> controller(record_->controller);
  auto handled = std::make_shared<bool>(false);
  state->post(
      [controller, handled, kind, virtual_key] { *handled = controller->key(kind, virtual_key); });
  state->run_until_idle(10000);
  return *handled;
}

std::optional<Response> WebView::request_resource(std::wstring_view uri,
                                                  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  return on_view<std::optional<Response>>(record_,
                                          [uri = std::wstring(uri), context](FakeWebView& view) {
                                            return view.resource(uri, context);
                                          });
}

DownloadAnswer WebView::start_download(std::wstring_view uri, std::wstring_view result_path) {
  auto state = record_->engine.lock();
  auto answer = std::make_shared<DownloadAnswer>();
  if (!state || !record_->view) return *answer;
  Ref<FakeWebView> view(record_->view);
  // The download gets the shared answer itself instead of returning one, so it can still be filled
  // in after this step has returned, while the loop is being pumped.
  state->post([view, answer, uri = std::wstring(uri), path = std::wstring(result_path)] {
    view->download(uri, path, answer);
  });
  state->run_until_idle(10000);
  return *answer;
}

void WebView::set_find_matches(INT32 count) {
  record_->find_matches = count;
}

void WebView::hold_messages(bool hold) {
  record_->hold_messages = hold;
  // Holding takes effect at once. Letting go also posts a delivery of what was held and waits for
  // it, so the messages have been handed on in a task of the loop like other events.
  if (hold) return;
  auto state = record_->engine.lock();
  if (!state) return;
  state->post([record = record_] { deliver_pending(*record); });
  state->run_until_idle(10000);
}

bool WebView::alive() const {
  return record_->view != nullptr;
}
bool WebView::closed() const {
  return record_->closed;
}
HWND WebView::parent() const {
  return record_->parent;
}
std::wstring WebView::source() const {
  return record_->source;
}
std::vector<std::wstring> WebView::navigations() const {
  return record_->navigations;
}
std::vector<PostedMessage> WebView::messages() const {
  return record_->messages;
}
std::vector<std::wstring> WebView::document_scripts() const {
  std::vector<std::wstring> scripts;
  for (const auto& [id, script] : record_->document_scripts) scripts.push_back(script);
  return scripts;
}
std::vector<std::wstring> WebView::executed_scripts() const {
  return record_->executed_scripts;
}
std::vector<ResourceFilter> WebView::filters() const {
  return record_->filters;
}
std::optional<bool> WebView::setting(std::wstring_view name) const {
  auto found = record_->settings.find(name);
  // An empty optional tells a setting with no recorded value from one recorded as false.
  if (found == record_->settings.end()) return std::nullopt;
  return found->second;
}
std::wstring WebView::user_agent() const {
  return record_->user_agent;
}
RECT WebView::bounds() const {
  return record_->bounds;
}
bool WebView::visible() const {
  return record_->visible;
}
double WebView::zoom() const {
  return record_->zoom;
}
std::optional<COREWEBVIEW2_COLOR> WebView::background() const {
  return record_->background;
}
std::vector<COREWEBVIEW2_MOVE_FOCUS_REASON> WebView::focus_moves() const {
  return record_->focus_moves;
}
std::vector<COREWEBVIEW2_PRINT_DIALOG_KIND> WebView::print_dialogs() const {
  return record_->print_dialogs;
}
std::vector<std::wstring> WebView::find_calls() const {
  return record_->find_calls;
}
std::optional<Response> WebView::last_document_response() const {
  return record_->last_document_response;
}

std::size_t WebView::handlers(std::string_view event) const {
  std::size_t count = 0;
  // Events of the view and of the controller are added up: 2 on one and 1 on the other give 3. A
  // half that is gone adds nothing.
  if (record_->view) count += record_->view->handlers(event);
  if (record_->controller) count += record_->controller->handlers(event);
  return count;
}

}  // namespace zanfo::fake_webview2
