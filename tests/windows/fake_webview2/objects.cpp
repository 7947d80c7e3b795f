// The bodies of the engine's objects. Where the SDK's reference leaves a behaviour open, the
// choice made here is said where it is made.
#include "objects.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "text.hpp"

namespace zanfo::fake_webview2 {

namespace {

// Also what a script's completion reports when the view was closed while the script was queued.
const HRESULT invalid_state = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

// The runtime's objects answer only on the thread that made them (the UI thread), and closed
// ones not at all. A call from another thread is counted, so a test sees the backend's fault.
HRESULT check(EngineState& engine, const ViewRecord& record) {
  // The thread is tested before the record is read, so a foreign thread gets RPC_E_WRONG_THREAD
  // even for a closed view.
  if (::GetCurrentThreadId() != engine.thread) {
    ++engine.wrong_thread_calls;
    return RPC_E_WRONG_THREAD;
  }
  return record.closed ? invalid_state : S_OK;
}

// The reference's filter syntax: '*' matches any run of characters, '?' exactly one.
bool wildcard_match(std::wstring_view pattern, std::wstring_view text) {
  // `star` remembers the last '*' and `mark` where its run ends in the text; a mismatch goes back
  // there and lengthens the run. For "a*c" on "abcac": the run is first empty, grows over "b", and
  // "c" matches at index 2. Text is left over, so the run grows to "bca" and the final "c" ends
  // the match.
  std::size_t p = 0, t = 0, star = std::wstring_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == L'?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == L'*') {
      // The star first stands for nothing; the position is kept in case that proves too short.
      star = p++;
      mark = t;
    } else if (star != std::wstring_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  return p == pattern.size();
}

}  // namespace

ViewRecord::ViewRecord() {
  // The reference's defaults.
  for (const wchar_t* on :
       {L"IsScriptEnabled", L"IsWebMessageEnabled", L"AreDefaultScriptDialogsEnabled",
        L"IsStatusBarEnabled", L"AreDevToolsEnabled", L"AreDefaultContextMenusEnabled",
        L"AreHostObjectsAllowed", L"IsZoomControlEnabled", L"IsBuiltInErrorPageEnabled",
        L"AreBrowserAcceleratorKeysEnabled", L"IsGeneralAutofillEnabled", L"IsPinchZoomEnabled",
        L"IsSwipeNavigationEnabled", L"IsReputationCheckingRequired"}) {
    // The keys are the property names without get_ or put_, the same ones `WebView::setting`
    // takes.
    settings[on] = true;
  }
  settings[L"IsPasswordAutosaveEnabled"] = false;
  settings[L"IsNonClientRegionSupportEnabled"] = false;
}

// Settles every pending message at once. Each post queues its own call, so with two posted
// together the first call settles both and the second finds nothing to do. While messages are held
// they stay pending, until the release or a navigation that drops them.
void deliver_pending(ViewRecord& record) {
  if (record.hold_messages) return;
  // The web message setting is read when the message would reach the page: a message posted
  // while it is off is not sent, and is not sent later either.
  bool enabled = record.settings[L"IsWebMessageEnabled"];
  for (auto& message : record.messages) {
    if (message.state != PostedMessage::State::pending) continue;
    message.state =
        enabled && !record.closed ? PostedMessage::State::delivered : PostedMessage::State::dropped;
  }
}

// --- web resources ---

Response FakeResponse::read() const {
  Response response{status_, reason_, headers_, {}};
  if (!content_) return response;
  LARGE_INTEGER zero{};
  ULARGE_INTEGER was{};
  // A move of zero from the current position asks where the stream stands. A stream that cannot
  // tell yields a response without a body.
  if (FAILED(content_->Seek(zero, STREAM_SEEK_CUR, &was))) return response;
  content_->Seek(zero, STREAM_SEEK_SET, nullptr);
  char buffer[16384];
  for (;;) {
    ULONG got = 0;
    HRESULT result = content_->Read(buffer, sizeof buffer, &got);
    // Appended before the result is looked at, so bytes that came with a failing read are kept. A
    // short read does not end the loop; only a failure or zero bytes does.
    response.body.append(buffer, got);
    if (FAILED(result) || got == 0) break;
  }
  LARGE_INTEGER back{};
  // Put back where it was, so that reading the response leaves no trace for the backend, which may
  // still hold the stream. Seek gives the position unsigned but takes the move signed, hence the
  // conversion.
  back.QuadPart = static_cast<LONGLONG>(was.QuadPart);
  content_->Seek(back, STREAM_SEEK_SET, nullptr);
  return response;
}

std::optional<Response> ResourceArgs::response() const {
  // Empty when no handler gave a response, which callers treat as a request nobody answered.
  if (!response_) return std::nullopt;
  // Only the engine's own class can be read directly, with headers and body. For a foreign
  // response the body stays empty as well as the headers.
  if (auto* ours = dynamic_cast<FakeResponse*>(response_.get())) return ours->read();
  // A response the engine did not make: what its interface says (headers unknown).
  Response response;
  response_->get_StatusCode(&response.status);
  LPWSTR reason = nullptr;
  if (SUCCEEDED(response_->get_ReasonPhrase(&reason))) response.reason = take_string(reason);
  return response;
}

// --- find ---

HRESULT FakeFind::usable() const {
  // The find object shares its view's record, so closing the view shuts it too.
  return check(*engine_, *record_);
}

HRESULT FakeFind::get_ActiveMatchIndex(INT32* out) {
  if (!out) return E_POINTER;
  *out = active_;
  return S_OK;
}

HRESULT FakeFind::get_MatchCount(INT32* out) {
  if (!out) return E_POINTER;
  *out = count_;
  return S_OK;
}

// No text is searched: the term is only recorded, and the number of matches is what the test set
// beforehand.
HRESULT FakeFind::Start(ICoreWebView2FindOptions* options,
                        ICoreWebView2FindStartCompletedHandler* handler) {
  if (HRESULT refused = usable(); FAILED(refused)) return refused;
  if (!options) return E_INVALIDARG;
  LPWSTR term = nullptr;
  if (FAILED(options->get_FindTerm(&term))) return E_INVALIDARG;
  BOOL case_sensitive = FALSE;
  options->get_IsCaseSensitive(&case_sensitive);
  record_->find_calls.push_back(L"start " + take_string(term) + (case_sensitive ? L" case" : L""));
  // Copied at the start of a search, so a later `set_find_matches` shows only from the next Start
  // on.
  count_ = record_->find_matches;
  // Match numbers start at one; -1 means there is no active match.
  active_ = count_ > 0 ? 1 : -1;
  // The completion first, then the counts' change events, all later.
  auto held =
      handler ? std::make_shared<Held<ICoreWebView2FindStartCompletedHandler>>(handler) : nullptr;
  // Keeps the find object alive until the queued task has run, even if the backend lets go of it
  // first.
  Ref<FakeFind> self(this);
  engine_->post([self, held] {
    if (held) (*held)->Invoke(S_OK);
    self->MatchCountChanged_.raise(static_cast<ICoreWebView2Find*>(self.get()),
                                   static_cast<IUnknown*>(nullptr));
    self->ActiveMatchIndexChanged_.raise(static_cast<ICoreWebView2Find*>(self.get()),
                                         static_cast<IUnknown*>(nullptr));
  });
  return S_OK;
}

void FakeFind::step(int by) {
  // Steps round in a ring, numbering from one. With 3 matches, next from 3 gives (3 - 1 + 1) % 3 =
  // 0, so 1. Previous from 1 gives -1 % 3 = -1 in C++, which the added count turns into 2, so 3.
  // With no matches the index stays as it is, yet the event below is still raised.
  if (count_ > 0) active_ = ((active_ - 1 + by) % count_ + count_) % count_ + 1;
  Ref<FakeFind> self(this);
  engine_->post([self] {
    self->ActiveMatchIndexChanged_.raise(static_cast<ICoreWebView2Find*>(self.get()),
                                         static_cast<IUnknown*>(nullptr));
  });
}

HRESULT FakeFind::FindNext() {
  if (HRESULT refused = usable(); FAILED(refused)) return refused;
  record_->find_calls.push_back(L"next");
  step(1);
  return S_OK;
}

HRESULT FakeFind::FindPrevious() {
  if (HRESULT refused = usable(); FAILED(refused)) return refused;
  record_->find_calls.push_back(L"previous");
  step(-1);
  return S_OK;
}

// The counts are reset without raising their change events, and the registered handlers stay for
// the next Start.
HRESULT FakeFind::Stop() {
  if (HRESULT refused = usable(); FAILED(refused)) return refused;
  record_->find_calls.push_back(L"stop");
  count_ = 0;
  active_ = -1;
  return S_OK;
}

// Called when the web view closes, so handlers registered on the find object do not outlive that
// moment.
void FakeFind::drop_handlers() {
  for (auto& [name, event] : events_) event->clear();
}

// --- settings ---

HRESULT FakeSettings::get(const wchar_t* name, BOOL* out) const {
  // Settings live in the view's record, not in this object, so the engine and the test's handle
  // read the same values the backend wrote.
  if (!out) return E_POINTER;
  *out = record_->settings[name];
  return S_OK;
}

HRESULT FakeSettings::put(const wchar_t* name, BOOL value) {
  // Any non-zero BOOL is stored as true, so 2 reads back as TRUE.
  record_->settings[name] = value != FALSE;
  return S_OK;
}

// --- the web view ---

FakeWebView::FakeWebView(std::shared_ptr<EngineState> engine, std::shared_ptr<ViewRecord> record,
                         Ref<FakeEnvironment> environment)
    : Object(std::move(engine), "WebView"),
      record_(std::move(record)),
      environment_(std::move(environment)) {
  // An uncounted pointer: the record lets the test's handle find the object without keeping it
  // alive.
  record_->view = this;
}

FakeWebView::~FakeWebView() {
  // The record may outlive the object, as the engine and test handles share it; null tells them
  // that the web view is gone.
  record_->view = nullptr;
}

// After the controller is closed every method fails, as the reference says.
HRESULT FakeWebView::usable() const {
  return check(*engine_, *record_);
}

void FakeWebView::close() {
  // Set before the handlers go: releasing them may run backend code that calls back in, and that
  // call must already be refused.
  record_->closed = true;
  // Choice: closing releases every handler at once (the reference only says no event is raised
  // after Close); a backend whose handlers hold its window is then freed of the cycle.
  for (auto& [name, event] : events_) event->clear();
  // Null unless the backend ever asked for the find object.
  if (find_) find_->drop_handlers();
}

// A name not in the table counts as zero handlers, so a misspelt event name in a test looks like
// an event nobody listens to.
std::size_t FakeWebView::handlers(std::string_view event) const {
  auto found = events_.find(event);
  return found == events_.end() ? 0 : found->second->size();
}

HRESULT FakeWebView::get_Settings(ICoreWebView2Settings** out) {
  if (HRESULT refused = usable(); FAILED(refused)) return refused;
  // Made on the first request and then kept, so every call returns the same object.
  if (!settings_) settings_ = make<FakeSettings>(engine_, record_);
  return settings_.copy_to(out);
}

HRESULT FakeWebView::get_Source(LPWSTR* out) {
  if (HRESULT refused = usable(); FAILED(refused)) return refused;
  return out_string(record_->source, out);
}

HRESULT FakeWebView::get_DocumentTitle(LPWSTR* out) {
  if (HRESULT refused = usable(); FAILED(refused)) return refused;
  // No document is really loaded, so the title is always empty.
  return out_string(L"", out);
}

HRESULT FakeWebView::get_Environment(ICoreWebView2Environment** out) {
  if (HRESULT refused = usable(); FAILED(refused)) return refused;
  return environment_.copy_to(out);
}

// The only test for an absolute address is a colon: "about:blank" passes, "index.html" is refused
// and not recorded.
HRESULT FakeWebView::Navigate(LPCWSTR uri) {
  if (HRESULT refused = usable(); FAILED(refused)) return refused;
  // The reference refuses what is not an absolute address.
  if (!uri || std::wstring_view(uri).find(L':') == std::wstring_view::npos) return E_INVALIDARG;
  // Recorded at the call, so the test sees the address even if the navigation is later cancelled
  // or fails.
  record_->navigations.push_back(uri);
  Ref<FakeWebView> self(this);
  // The address is copied, because the caller's buffer need not exist any more when the task runs.
  engine_->post([self, uri = std::wstring(uri)] {
    NavigationRequest request;
    request.uri = uri;
    self->start_navigation(request);
  });
  return S_OK;
}

HRESULT FakeWebView::Reload() {
  if (HRESULT refused = usable(); FAILED(refused)) return refused;
  record_->navigations.push_back(L"reload");
  Ref<FakeWebView> self(this);
  engine_->post([self] {
    NavigationRequest request;
    // Read when the task runs, not when Reload was called: a navigation that commits in between is
    // the one reloaded.
    request.uri = self->record_->source;
    request.kind = COREWEBVIEW2_NAVIGATION_KIND_RELOAD;
    self->start_navigation(request);
  });
  return S_OK;
}

HRESULT FakeWebView::Stop() {
  if (HRESULT refused = usable(); FAILED(refused)) return refused;
  // With nothing in flight Stop succeeds and raises nothing.
  if (auto id = record_->navigation_in_flight) {
    Ref<FakeWebView> self(this);
    engine_->post([self, id = *id] {
      self->finish_navigation(id, {}, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, 0);
    });
  }
  return S_OK;
}

// Runs the first half of a navigation: takes an id, loses undelivered messages and raises
// NavigationStarting at once, so the cancel answer can be returned. The second half, from the
// document request to NavigationCompleted, is a task of its own, unless the load is held.
NavigationOutcome FakeWebView::start_navigation(const NavigationRequest& request) {
  if (FAILED(usable())) return {};
  auto& r = *record_;
  // With 4 in flight, a redirect goes on as 4. Any other navigation becomes 5 and takes the place
  // of 4, whose queued second half then finds a different id and gives up.
  UINT64 id =
      request.redirect && r.navigation_in_flight ? *r.navigation_in_flight : ++r.last_navigation_id;
  r.navigation_in_flight = id;
  r.uri_in_flight = request.uri;
  // A message posted to the page and not yet delivered is lost with the document it was for.
  for (auto& message : r.messages) {
    if (message.state == PostedMessage::State::pending) {
      message.state = PostedMessage::State::dropped;
    }
  }
  auto args = make<NavigationStartingArgs>(engine_, request.uri, request.user_initiated,
                                           request.redirect, id, request.kind);
  NavigationStarting_.raise(static_cast<ICoreWebView2*>(this),
                            static_cast<ICoreWebView2NavigationStartingEventArgs*>(args.get()));
  Ref<FakeWebView> self(this);
  if (args->cancelled()) {
    // Choice: a cancelled navigation still ends with NavigationCompleted (failed,
    // OPERATION_CANCELED), later; the source does not change.
    engine_->post([self, id] {
      // The address is left empty because it is used only on success.
      self->finish_navigation(id, {}, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, 0);
    });
    return {true, id};
  }
  // Nothing is queued: the id stays in flight until the test finishes the navigation or another
  // one replaces it.
  if (request.load == Load::hold) return {false, id};
  engine_->post([self, id, request] {
    auto& r = *self->record_;
    // Another navigation took over, or the web view was closed: this one is over.
    if (r.navigation_in_flight != id || FAILED(self->usable())) return;
    if (request.load == Load::fail) {
      self->finish_navigation(id, request.uri, false, request.error, 0);
      return;
    }
    // The document's request passes WebResourceRequested first, as any request does.
    bool matched = false;
    auto response =
        self->resource(request.uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, &matched);
    if (response) {
      // Kept whatever its status, so a test can also read the error page the backend served.
      r.last_document_response = response;
      // Choice: an answer with an HTTP error status is a failed navigation.
      bool ok = response->status >= 200 && response->status < 400;
      // 200 to 399 count as success. A 404 gives `ok` false: the source stays, and the completion
      // still carries 404 as its HTTP status.
      self->finish_navigation(id, request.uri, ok, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN,
                              response->status);
    } else if (self->engine_->options.network) {
      // Nobody answered, so the network is taken to have served the page with status 200.
      self->finish_navigation(id, request.uri, true, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 200);
    } else {
      self->finish_navigation(id, request.uri, false, COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT,
                              0);
    }
  });
  return {false, id};
}

void FakeWebView::finish_navigation(UINT64 id, std::wstring uri, bool success,
                                    COREWEBVIEW2_WEB_ERROR_STATUS error, int http_status) {
  auto& r = *record_;
  if (FAILED(usable())) return;
  // A cancelled navigation is no longer in flight but still reports its end.
  bool cancelled = error == COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED;
  // An end that arrives for a navigation already replaced is dropped without an event: if 5 is in
  // flight, a normal end of 4 does nothing and leaves 5 running.
  if (r.navigation_in_flight == id) {
    r.navigation_in_flight.reset();
  } else if (!cancelled) {
    return;
  }
  // Changed before the event is raised, so a handler that calls get_Source sees the new address.
  if (success) r.source = std::move(uri);
  auto args = make<NavigationCompletedArgs>(engine_, success, error, id, http_status);
  NavigationCompleted_.raise(static_cast<ICoreWebView2*>(this),
                             static_cast<ICoreWebView2NavigationCompletedEventArgs*>(args.get()));
}

HRESULT FakeWebView::ExecuteScript(LPCWSTR script,
                                   ICoreWebView2ExecuteScriptCompletedHandler* handler) {
  if (HRESULT refused = usable(); FAILED(refused)) return refused;
  if (!script) return E_INVALIDARG;
  record_->executed_scripts.push_back(script);
  // Without a handler there is nobody to tell, so the script is only recorded and no task is
  // queued.
  if (!handler) return S_OK;
  auto held = std::make_shared<Held<ICoreWebView2ExecuteScriptCompletedHandler>>(handler);
  std::weak_ptr<EngineState> weak = engine_;
  // The task holds the record and not the web view, so the completion arrives even if the backend
  // has released the view by then.
  engine_->post([weak, held, record = record_, script = std::wstring(script)] {
    // Choice: a completion always comes; after Close it reports ERROR_INVALID_STATE.
    if (record->closed) {
      (*held)->Invoke(invalid_state, L"null");
      return;
    }
    auto state = weak.lock();
    // The test's function is asked when the task runs, so it can still be set between the call and
    // the loop. Without one the result is "null".
    std::wstring answer = state && state->script_answer ? state->script_answer(script) : L"null";
    (*held)->Invoke(S_OK, answer.c_str());
  });
  return S_OK;
}

HRESULT FakeWebView::AddScriptToExecuteOnDocumentCreated(
    LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
  if (HRESULT refused = usable(); FAILED(refused)) return refused;
  if (!script) return E_INVALIDARG;
  // The counter only goes up, so the id of a removed script is not given out again.
  std::wstring id = std::to_wstring(++record_->next_script_id);
  // Registered at once; the completion that tells the id follows from the loop.
  record_->document_scripts.emplace_back(id, script);
  if (!handler) return S_OK;
  auto held =
      std::make_shared<Held<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>>(
          handler);
  engine_->post([held, id] { (*held)->Invoke(S_OK, id.c_str()); });
  return S_OK;
}

HRESULT FakeWebView::RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) {
  if (HRESULT refused = usable(); FAILED(refused)) return refused;
  if (!id) return E_INVALIDARG;
  // An id that was never given out, or is already removed, removes nothing and still succeeds.
  std::erase_if(record_->document_scripts, [&](const auto& entry) { return entry.first == id; });
  return S_OK;
}

HRESULT FakeWebView::post_message(LPCWSTR text, bool json) {
  if (HRESULT refused = usable(); FAILED(refused)) return refused;
  if (!text) return E_INVALIDARG;
  // The reference refuses a JSON message that does not parse.
  if (json && !nlohmann::json::accept(narrow(text))) return E_INVALIDARG;
  record_->messages.push_back({text, json, PostedMessage::State::pending});
  // Holding only the record, this settles the message even when the view has been released in
  // between; if it was closed, the message is dropped.
  engine_->post([record = record_] { deliver_pending(*record); });
  return S_OK;
}

HRESULT FakeWebView::PostWebMessageAsJson(LPCWSTR json) {
  return post_message(json, true);
}
// Plain text is not parsed, so a string that would be refused as JSON is accepted here.
HRESULT FakeWebView::PostWebMessageAsString(LPCWSTR text) {
  return post_message(text, false);
}

HRESULT FakeWebView::AddWebResourceRequestedFilter(
    const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  if (HRESULT refused = usable(); FAILED(refused)) return refused;
  if (!uri) return E_INVALIDARG;
  // Adding the same filter twice keeps two entries, and it then takes two removals to be rid of
  // it.
  record_->filters.push_back({uri, context});
  return S_OK;
}

HRESULT FakeWebView::RemoveWebResourceRequestedFilter(
    const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  if (HRESULT refused = usable(); FAILED(refused)) return refused;
  if (!uri) return E_INVALIDARG;
  auto& filters = record_->filters;
  // Compared as text, not as a pattern: removal needs the very string and context that were added.
  auto found = std::find_if(filters.begin(), filters.end(), [&](const ResourceFilter& f) {
    return f.uri == uri && f.context == context;
  });
  if (found == filters.end()) return E_INVALIDARG;
  filters.erase(found);
  return S_OK;
}

HRESULT FakeWebView::ShowPrintUI(COREWEBVIEW2_PRINT_DIALOG_KIND kind) {
  if (HRESULT refused = usable(); FAILED(refused)) return refused;
  // Only noted for the test; no dialog opens.
  record_->print_dialogs.push_back(kind);
  return S_OK;
}

HRESULT FakeWebView::get_Find(ICoreWebView2Find** out) {
  if (HRESULT refused = usable(); FAILED(refused)) return refused;
  // One find object per web view, so its handlers and match state last between calls and `close`
  // knows where to clear them.
  if (!find_) find_ = make<FakeFind>(engine_, record_);
  return find_.copy_to(out);
}

void FakeWebView::message_from_page(std::wstring source, WebMessage message) {
  if (FAILED(usable())) return;
  // With web messages off the page has no window.chrome.webview to post through.
  if (!record_->settings[L"IsWebMessageEnabled"]) return;
  // The source comes from the caller, not from the record, so a test can send a message from a
  // document other than the one last committed.
  auto args = make<WebMessageArgs>(engine_, std::move(source), std::move(message));
  WebMessageReceived_.raise(static_cast<ICoreWebView2*>(this),
                            static_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args.get()));
}

NewWindowAnswer FakeWebView::new_window(std::wstring uri, bool user) {
  if (FAILED(usable())) return {};
  auto args = make<NewWindowArgs>(engine_, std::move(uri), user);
  NewWindowRequested_.raise(static_cast<ICoreWebView2*>(this),
                            static_cast<ICoreWebView2NewWindowRequestedEventArgs*>(args.get()));
  // Read directly after the event, so what counts is what the handlers decided before returning.
  // On a closed view the default answer, not handled, is returned instead.
  return args->answer();
}

PermissionAnswer FakeWebView::permission(std::wstring uri, COREWEBVIEW2_PERMISSION_KIND kind,
                                         bool user) {
  if (FAILED(usable())) return {};
  auto args = make<PermissionArgs>(engine_, std::move(uri), kind, user);
  PermissionRequested_.raise(static_cast<ICoreWebView2*>(this),
                             static_cast<ICoreWebView2PermissionRequestedEventArgs*>(args.get()));
  return args->answer();
}

void FakeWebView::process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  if (FAILED(usable())) return;
  if (kind != COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
    // A crashed renderer leaves the source as it was (the runtime shows its own error page).
    raise_process_failed(kind);
    return;
  }
  // The browser process is the environment's: every web view of it hears of its end, and then
  // every one is closed (the backend must make a new environment and new controllers).
  std::vector<Ref<FakeWebView>> views;
  // The views are collected with a reference each before any event is raised, because a handler
  // may release its objects or have new views made while the events run.
  for (const auto& record : engine_->views) {
    if (record->view && !record->closed && record->view->environment_.get() == environment_.get()) {
      views.emplace_back(record->view);
    }
  }
  // Two passes, since a closed view raises nothing: closing within the first pass would be too
  // early for a view whose turn had not come.
  for (auto& view : views) view->raise_process_failed(kind);
  for (auto& view : views) view->close();
}

void FakeWebView::raise_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  // Tested again for each view, as an earlier handler may have closed this one.
  if (FAILED(usable())) return;
  auto args = make<ProcessFailedArgs>(engine_, kind);
  ProcessFailed_.raise(static_cast<ICoreWebView2*>(this),
                       static_cast<ICoreWebView2ProcessFailedEventArgs*>(args.get()));
}

void FakeWebView::download(std::wstring uri, std::wstring path,
                           std::shared_ptr<DownloadAnswer> answer) {
  (void)uri;  // the operation object that would carry it is not offered
  if (FAILED(usable())) return;
  // The answer is shared with the caller and not returned, because a deferral can make it final
  // long after this method has ended.
  auto args = make<DownloadArgs>(engine_, std::move(path), std::move(answer));
  DownloadStarting_.raise(static_cast<ICoreWebView2*>(this),
                          static_cast<ICoreWebView2DownloadStartingEventArgs*>(args.get()));
}

std::optional<Response> FakeWebView::resource(std::wstring uri,
                                              COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                                              bool* matched) {
  // `matched` tells apart the two ways to get no response: no filter fits (false), or one fits but
  // no handler answered (true).
  if (matched) *matched = false;
  if (FAILED(usable())) return std::nullopt;
  bool match =
      std::any_of(record_->filters.begin(), record_->filters.end(), [&](const ResourceFilter& f) {
        return (f.context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || f.context == context) &&
               wildcard_match(f.uri, uri);
      });
  if (!match) return std::nullopt;
  if (matched) *matched = true;
  auto request = make<FakeRequest>(engine_, std::move(uri), L"GET");
  auto args = make<ResourceArgs>(engine_, request, context);
  WebResourceRequested_.raise(static_cast<ICoreWebView2*>(this),
                              static_cast<ICoreWebView2WebResourceRequestedEventArgs*>(args.get()));
  // The response is read as soon as the handlers have returned.
  return args->response();
}

// --- the controller ---

FakeController::FakeController(std::shared_ptr<EngineState> engine,
                               std::shared_ptr<ViewRecord> record, Ref<FakeWebView> view)
    : Object(std::move(engine), "Controller"), record_(std::move(record)), view_(std::move(view)) {
  // Uncounted, as for the web view; the destructor clears it.
  record_->controller = this;
}

FakeController::~FakeController() {
  record_->controller = nullptr;
}

HRESULT FakeController::usable() const {
  return check(*engine_, *record_);
}

std::size_t FakeController::handlers(std::string_view event) const {
  auto found = events_.find(event);
  return found == events_.end() ? 0 : found->second->size();
}

HRESULT FakeController::get_IsVisible(BOOL* out) {
  if (HRESULT refused = usable(); FAILED(refused)) return refused;
  if (!out) return E_POINTER;
  *out = record_->visible;
  return S_OK;
}

HRESULT FakeController::put_IsVisible(BOOL visible) {
  if (HRESULT refused = usable(); FAILED(refused)) return refused;
  record_->visible = visible != FALSE;
  return S_OK;
}

HRESULT FakeController::get_Bounds(RECT* out) {
  if (HRESULT refused = usable(); FAILED(refused)) return refused;
  if (!out) return E_POINTER;
  *out = record_->bounds;
  return S_OK;
}

HRESULT FakeController::put_Bounds(RECT bounds) {
  if (HRESULT refused = usable(); FAILED(refused)) return refused;
  // Only recorded: no window is moved or resized.
  record_->bounds = bounds;
  return S_OK;
}

HRESULT FakeController::get_ZoomFactor(double* out) {
  if (HRESULT refused = usable(); FAILED(refused)) return refused;
  if (!out) return E_POINTER;
  *out = record_->zoom;
  return S_OK;
}

void FakeController::set_zoom(double zoom) {
  // Setting the zoom it already has raises no event, so a handler that writes back the value it
  // was told of does not start an endless exchange.
  if (zoom == record_->zoom) return;
  record_->zoom = zoom;
  // The reference raises ZoomFactorChanged for a change made through the property too.
  Ref<FakeController> self(this);
  engine_->post([self] {
    self->ZoomFactorChanged_.raise(static_cast<ICoreWebView2Controller*>(self.get()),
                                   static_cast<IUnknown*>(nullptr));
  });
}

HRESULT FakeController::put_ZoomFactor(double zoom) {
  if (HRESULT refused = usable(); FAILED(refused)) return refused;
  // Written as a negation so that NaN is refused along with zero and negative values: every
  // comparison with NaN is false.
  if (!(zoom > 0)) return E_INVALIDARG;
  set_zoom(zoom);
  return S_OK;
}

HRESULT FakeController::SetBoundsAndZoomFactor(RECT bounds, double zoom) {
  if (HRESULT refused = usable(); FAILED(refused)) return refused;
  // Tested before anything is stored, so a refused call leaves the bounds unchanged as well.
  if (!(zoom > 0)) return E_INVALIDARG;
  record_->bounds = bounds;
  set_zoom(zoom);
  return S_OK;
}

HRESULT FakeController::MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) {
  if (HRESULT refused = usable(); FAILED(refused)) return refused;
  record_->focus_moves.push_back(reason);
  return S_OK;
}

HRESULT FakeController::get_ParentWindow(HWND* out) {
  if (HRESULT refused = usable(); FAILED(refused)) return refused;
  if (!out) return E_POINTER;
  *out = record_->parent;
  return S_OK;
}

HRESULT FakeController::put_ParentWindow(HWND parent) {
  if (HRESULT refused = usable(); FAILED(refused)) return refused;
  // The bounds are not taken anew from this window; they stay as last set.
  record_->parent = parent;
  return S_OK;
}

// There is nothing to reposition, so the call only reports whether the controller can still be
// used.
HRESULT FakeController::NotifyParentWindowPositionChanged() {
  return usable();
}

HRESULT FakeController::Close() {
  // Closing again succeeds, where the other methods of a closed controller answer
  // ERROR_INVALID_STATE. This also covers a view already closed by the end of its browser process.
  if (record_->closed) return S_OK;
  for (auto& [name, event] : events_) event->clear();
  view_->close();
  return S_OK;
}

HRESULT FakeController::get_CoreWebView2(ICoreWebView2** out) {
  if (HRESULT refused = usable(); FAILED(refused)) return refused;
  return view_.copy_to(out);
}

HRESULT FakeController::get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* out) {
  if (HRESULT refused = usable(); FAILED(refused)) return refused;
  if (!out) return E_POINTER;
  // The reference's default is opaque white.
  *out = record_->background.value_or(COREWEBVIEW2_COLOR{255, 255, 255, 255});
  return S_OK;
}

HRESULT FakeController::put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) {
  if (HRESULT refused = usable(); FAILED(refused)) return refused;
  // Only opaque or fully transparent colours are accepted.
  if (color.A != 0 && color.A != 255) return E_INVALIDARG;
  // The record keeps an optional value, so a test can tell a background never set from one set to
  // white.
  record_->background = color;
  return S_OK;
}

HRESULT FakeController::get_RasterizationScale(double* out) {
  if (HRESULT refused = usable(); FAILED(refused)) return refused;
  if (!out) return E_POINTER;
  *out = scale_;
  return S_OK;
}

HRESULT FakeController::put_RasterizationScale(double scale) {
  if (HRESULT refused = usable(); FAILED(refused)) return refused;
  if (!(scale > 0)) return E_INVALIDARG;
  // Kept in the controller and not in the record, so it is lost when the controller is released.
  scale_ = scale;
  return S_OK;
}

HRESULT FakeController::get_BoundsMode(COREWEBVIEW2_BOUNDS_MODE* out) {
  if (HRESULT refused = usable(); FAILED(refused)) return refused;
  if (!out) return E_POINTER;
  *out = bounds_mode_;
  return S_OK;
}

HRESULT FakeController::put_BoundsMode(COREWEBVIEW2_BOUNDS_MODE mode) {
  if (HRESULT refused = usable(); FAILED(refused)) return refused;
  bounds_mode_ = mode;
  return S_OK;
}

bool FakeController::key(COREWEBVIEW2_KEY_EVENT_KIND kind, UINT virtual_key) {
  if (FAILED(usable())) return false;
  auto args = make<KeyArgs>(engine_, kind, virtual_key);
  AcceleratorKeyPressed_.raise(
      static_cast<ICoreWebView2Controller*>(this),
      static_cast<ICoreWebView2AcceleratorKeyPressedEventArgs*>(args.get()));
  // The handlers have all run by now, so the flag is final. A closed controller reports the key as
  // not handled.
  return args->handled();
}

// --- the environment ---

HRESULT FakeEnvironment::CreateCoreWebView2Controller(
    HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
  if (!handler) return E_POINTER;
  // The thread is tested here by hand because `check` needs a view's record, and none exists yet.
  if (::GetCurrentThreadId() != engine_->thread) {
    ++engine_->wrong_thread_calls;
    return RPC_E_WRONG_THREAD;
  }
  if (!parent || !::IsWindow(parent)) return E_INVALIDARG;
  auto held =
      std::make_shared<Held<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>>(handler);
  Ref<FakeEnvironment> self(this);
  engine_->post([self, held, parent] {
    auto& engine = self->engine_;
    // Looked at when the task runs, so `fail_controllers` still takes effect if called after this
    // method but before the loop. No record is made then, and the failed attempt does not appear
    // among the web views.
    if (FAILED(engine->controller_error)) {
      (*held)->Invoke(engine->controller_error, nullptr);
      return;
    }
    auto record = std::make_shared<ViewRecord>();
    record->engine = engine;
    record->parent = parent;
    // Choice: a new controller covers its parent's client area and is visible.
    ::GetClientRect(parent, &record->bounds);
    // Listed before the handler is called, so `web_views()` already includes this view inside it.
    // The engine's share of the record is what keeps it readable after the objects are gone.
    engine->views.push_back(record);
    auto view = make<FakeWebView>(engine, record, self);
    // The controller holds the view and the view holds the environment. These local references end
    // with the task, so if the handler takes none of its own, both new objects are destroyed right
    // after it returns.
    auto controller = make<FakeController>(engine, record, view);
    (*held)->Invoke(S_OK, controller.get());
  });
  return S_OK;
}

HRESULT FakeEnvironment::CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason,
                                                   LPCWSTR headers,
                                                   ICoreWebView2WebResourceResponse** out) {
  if (!out) return E_POINTER;
  // A null reason or header text becomes an empty one. A null content is accepted and reads as an
  // empty body.
  auto response =
      make<FakeResponse>(engine_, content, status, reason ? reason : L"", headers ? headers : L"");
  return response.copy_to(out);
}

HRESULT FakeEnvironment::get_BrowserVersionString(LPWSTR* out) {
  return out_string(engine_->options.browser_version, out);
}

HRESULT FakeEnvironment::get_UserDataFolder(LPWSTR* out) {
  return out_string(user_data_folder_, out);
}

HRESULT FakeEnvironment::CreateFindOptions(ICoreWebView2FindOptions** out) {
  if (!out) return E_POINTER;
  // A new object on every call, unlike get_Find: options belong to one search, not to the web
  // view.
  return make<FakeFindOptions>(engine_).copy_to(out);
}

}  // namespace zanfo::fake_webview2
