#include "shell/win32/web_view.hpp"

#include <shlwapi.h>
#include <shobjidl.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <utility>

#include "assets/assets.hpp"
#include "shell/zoom_store.hpp"

namespace zanfo::shell::win32 {

namespace {

using platform::win32::narrow;
using platform::win32::widen;

// The splash's colour under the page until it paints, never the engine's white.
constexpr COREWEBVIEW2_COLOR page_background{255, 0x0B, 0x0F, 0x17};

// How many navigation ids are remembered as handed to the system: a navigation's redirects
// come right after it.
constexpr std::size_t remembered_hand_overs = 64;

// Why a load failed, in the words the built-in page has texts for.
const char* failure_reason(COREWEBVIEW2_WEB_ERROR_STATUS status) {
  switch (status) {
    case COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED:
      return "dns";
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID:
      return "tls";
    case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT:
      return "refused";
    case COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT:
      return "timeout";
    case COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE:
    case COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET:
      return "network";
    default:
      return "other";
  }
}

std::string text_of(const std::function<HRESULT(LPWSTR*)>& get) {
  LPWSTR text = nullptr;
  if (FAILED(get(&text))) return {};
  return take_text(text);
}

// The path of a local-origin address, query included, or nothing when the address is not the
// local origin's.
std::optional<std::string> local_path(const config::Settings& settings, const std::string& uri) {
  const std::string origin = settings.local_scheme + "://" + settings.local_host;
  if (uri.size() < origin.size() || config::origin_of(uri) != origin) return std::nullopt;
  auto slash = uri.find('/', settings.local_scheme.size() + 3);
  return slash == std::string::npos ? std::string("/") : uri.substr(slash);
}

}  // namespace

std::shared_ptr<WebView> WebView::create(ICoreWebView2Environment* environment, Setup setup,
                                         Hooks hooks) {
  std::shared_ptr<WebView> view(new WebView(std::move(setup), std::move(hooks)));
  view->environment_ = environment;
  if (!environment) return view;
  std::weak_ptr<WebView*> alive = view->alive_;
  auto created = handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
      [alive](HRESULT result, ICoreWebView2Controller* controller) {
        auto self = alive.lock();
        if (self && *self) return (*self)->controller_created(result, controller);
        // The window went before its page came.
        if (controller) controller->Close();
      });
  HRESULT asked = environment->CreateCoreWebView2Controller(view->setup_.parent, created.Get());
  if (FAILED(asked)) {
    std::fprintf(stderr, "zanfo-desktop: o WebView2 não criou a página da janela (0x%08lx)\n",
                 static_cast<unsigned long>(asked));
  }
  return view;
}

WebView::WebView(Setup setup, Hooks hooks)
    : setup_(std::move(setup)), hooks_(std::move(hooks)), alive_(std::make_shared<WebView*>(this)) {
  outbox_ = std::make_unique<BridgeOutbox>(
      *setup_.timers, [this](BridgeOutbox::Batch batch, std::function<void()> finished) {
        send_batch(std::move(batch), std::move(finished));
      });
  if (setup_.zoom) zoom_ = *setup_.zoom;
}

WebView::~WebView() {
  close();
}

void WebView::close() {
  if (closed_) return;
  closed_ = true;
  *alive_ = nullptr;
  for (auto& undo : unsubscribe_) undo();
  unsubscribe_.clear();
  waiting_.clear();
  scripts_.clear();
  // Whatever waited for the page is dropped; each done still runs.
  if (outbox_) outbox_->drop_all();
  batches_.clear();
  outbox_.reset();
  if (controller_) controller_->Close();
  view_.Reset();
  controller_.Reset();
  environment_.Reset();
}

void WebView::controller_created(HRESULT result, ICoreWebView2Controller* controller) {
  if (closed_) {
    if (controller) controller->Close();
    return;
  }
  if (FAILED(result) || !controller) {
    std::fprintf(stderr, "zanfo-desktop: o WebView2 não criou a página da janela (0x%08lx)\n",
                 static_cast<unsigned long>(result));
    waiting_.clear();
    return;
  }
  controller_ = controller;
  if (FAILED(controller_->get_CoreWebView2(view_.GetAddressOf())) || !view_) {
    controller_->Close();
    controller_.Reset();
    waiting_.clear();
    return;
  }
  configure();
  subscribe();
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (auto& call : waiting) {
    if (closed_) return;
    call();
  }
}

void WebView::configure() {
  if (auto colours =
          query<ICoreWebView2Controller2>(controller_.Get(), IID_ICoreWebView2Controller2)) {
    colours->put_DefaultBackgroundColor(page_background);
  }
  ComPtr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view_->get_Settings(settings.GetAddressOf())) && settings) {
    settings->put_IsScriptEnabled(TRUE);
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_AreDefaultScriptDialogsEnabled(TRUE);
    // Pages get nothing of native code but the message channel.
    settings->put_AreHostObjectsAllowed(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
#ifdef ZANFO_DEVTOOLS
    settings->put_AreDevToolsEnabled(TRUE);
#else
    settings->put_AreDevToolsEnabled(FALSE);
#endif
    // The zoom keys are the menu's, on the ladder every window shares.
    settings->put_IsZoomControlEnabled(FALSE);
    // Ctrl+N, Ctrl+P, Ctrl+F, F5 and the like belong to the menu, not to the browser.
    if (auto keys = query<ICoreWebView2Settings3>(settings.Get(), IID_ICoreWebView2Settings3)) {
      keys->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    }
  }
  controller_->put_ZoomFactor(zoom_);
  if (bounds_) controller_->put_Bounds(*bounds_);
  controller_->put_IsVisible(TRUE);
  // The relay in every document from its creation on; it works only in the top document of
  // the allowed origins.
  view_->AddScriptToExecuteOnDocumentCreated(
      widen(setup_.relay_script).c_str(),
      handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
          IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
          [](HRESULT, LPCWSTR) {})
          .Get());
  // The built-in pages come from the asset table and nowhere else.
  const std::wstring local = widen(setup_.settings.local_scheme + "://*");
  view_->AddWebResourceRequestedFilter(local.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
}

namespace {

// Subscribes `f` to one event of `source` (its add_ and remove_ methods) as a handler of
// interface `Handler`; the returned call takes the handler back. Nothing when the engine
// refused the subscription.
template <class Handler, class Source, class Add, class Remove, class F>
std::function<void()> listen(Source* source, Add add, Remove remove, const IID& iid, F f) {
  EventRegistrationToken token{};
  if (FAILED((source->*add)(handler<Handler>(iid, std::move(f)).Get(), &token))) return {};
  return [held = ComPtr<Source>(source), remove, token] { (held.Get()->*remove)(token); };
}

}  // namespace

void WebView::subscribe() {
  std::weak_ptr<WebView*> alive = alive_;
  // The handlers hold the web view weakly: an event that comes after the window went does
  // nothing.
  auto with_self = [alive](auto method) {
    return [alive, method](auto*, auto* args) {
      auto self = alive.lock();
      if (self && *self && args) ((*self)->*method)(args);
    };
  };
  auto keep = [this](std::function<void()> undo) {
    if (undo) unsubscribe_.push_back(std::move(undo));
  };
  ICoreWebView2* view = view_.Get();
  using V = ICoreWebView2;

  keep(listen<ICoreWebView2NavigationStartingEventHandler>(
      view, &V::add_NavigationStarting, &V::remove_NavigationStarting,
      IID_ICoreWebView2NavigationStartingEventHandler, with_self(&WebView::navigation_starting)));
  keep(listen<ICoreWebView2NavigationCompletedEventHandler>(
      view, &V::add_NavigationCompleted, &V::remove_NavigationCompleted,
      IID_ICoreWebView2NavigationCompletedEventHandler, with_self(&WebView::navigation_completed)));
  // Only the top document's posts come here; a frame's go to the frame's own event, to which
  // nothing here listens, so frames have no channel.
  keep(listen<ICoreWebView2WebMessageReceivedEventHandler>(
      view, &V::add_WebMessageReceived, &V::remove_WebMessageReceived,
      IID_ICoreWebView2WebMessageReceivedEventHandler, with_self(&WebView::message_received)));
  keep(listen<ICoreWebView2WebResourceRequestedEventHandler>(
      view, &V::add_WebResourceRequested, &V::remove_WebResourceRequested,
      IID_ICoreWebView2WebResourceRequestedEventHandler, with_self(&WebView::resource_requested)));
  keep(listen<ICoreWebView2ProcessFailedEventHandler>(
      view, &V::add_ProcessFailed, &V::remove_ProcessFailed,
      IID_ICoreWebView2ProcessFailedEventHandler, with_self(&WebView::process_failed)));
  keep(listen<ICoreWebView2NewWindowRequestedEventHandler>(
      view, &V::add_NewWindowRequested, &V::remove_NewWindowRequested,
      IID_ICoreWebView2NewWindowRequestedEventHandler, with_self(&WebView::new_window_requested)));
  // No page gets a permission, and no answer is kept in the profile.
  keep(listen<ICoreWebView2PermissionRequestedEventHandler>(
      view, &V::add_PermissionRequested, &V::remove_PermissionRequested,
      IID_ICoreWebView2PermissionRequestedEventHandler,
      [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
        if (!args) return;
        args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
        if (auto kept = query<ICoreWebView2PermissionRequestedEventArgs3>(
                args, IID_ICoreWebView2PermissionRequestedEventArgs3)) {
          kept->put_SavesInProfile(FALSE);
        }
      }));
  if (auto downloads = query<ICoreWebView2_4>(view, IID_ICoreWebView2_4)) {
    keep(listen<ICoreWebView2DownloadStartingEventHandler>(
        downloads.Get(), &ICoreWebView2_4::add_DownloadStarting,
        &ICoreWebView2_4::remove_DownloadStarting, IID_ICoreWebView2DownloadStartingEventHandler,
        with_self(&WebView::download_starting)));
  }
  keep(listen<ICoreWebView2AcceleratorKeyPressedEventHandler>(
      controller_.Get(), &ICoreWebView2Controller::add_AcceleratorKeyPressed,
      &ICoreWebView2Controller::remove_AcceleratorKeyPressed,
      IID_ICoreWebView2AcceleratorKeyPressedEventHandler, with_self(&WebView::key_pressed)));
}

void WebView::new_window_requested(ICoreWebView2NewWindowRequestedEventArgs* args) {
  // No window opens inside: a web, mail or phone address goes to the system's handler, a mail
  // or phone address only when the user asked for it.
  args->put_Handled(TRUE);
  std::string uri = text_of([args](LPWSTR* out) { return args->get_Uri(out); });
  BOOL gesture = FALSE;
  args->get_IsUserInitiated(&gesture);
  const std::string scheme = scheme_of(uri);
  if (!openable_externally(uri)) return;
  if ((scheme == "mailto" || scheme == "tel") && !gesture) return;
  if (hooks_.open_external) hooks_.open_external(uri);
}

void WebView::when_ready(std::function<void()> call) {
  if (closed_) return;
  if (controller_) return call();
  waiting_.push_back(std::move(call));
}

void WebView::load_start() {
  when_ready([this] { navigate_own(setup_.start_uri); });
}

void WebView::navigate_own(const std::string& uri) {
  if (!view_) return;
  own_navigation_ = uri;
  view_->Navigate(widen(uri).c_str());
}

void WebView::show_built_in(std::string uri) {
  // Once the refused or lost load has ended, so that its last events do not reach the page.
  std::weak_ptr<WebView*> alive = alive_;
  setup_.timers->soon([alive, uri = std::move(uri)] {
    auto self = alive.lock();
    if (self && *self) (*self)->navigate_own(uri);
  });
}

void WebView::resize(const RECT& bounds) {
  bounds_ = bounds;
  if (controller_) controller_->put_Bounds(bounds);
}

void WebView::focus() {
  if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

std::string WebView::source() const {
  if (!view_) return {};
  ICoreWebView2* view = view_.Get();
  return text_of([view](LPWSTR* out) { return view->get_Source(out); });
}

void WebView::evaluate(std::string script) {
  when_ready([this, script = std::move(script)]() mutable {
    if (!hooks_.navigation_policy || !hooks_.navigation_policy(committed_)) return;
    scripts_.push_back(std::move(script));
    if (!script_running_) run_next_script();
  });
}

void WebView::run_next_script() {
  // The engine does not promise that separate calls run in call order: each script goes once
  // the one before it has run.
  if (scripts_.empty() || !view_) {
    script_running_ = false;
    return;
  }
  script_running_ = true;
  std::string script = std::move(scripts_.front());
  scripts_.pop_front();
  std::weak_ptr<WebView*> alive = alive_;
  HRESULT started = view_->ExecuteScript(widen(script).c_str(),
                                         handler<ICoreWebView2ExecuteScriptCompletedHandler>(
                                             IID_ICoreWebView2ExecuteScriptCompletedHandler,
                                             [alive](HRESULT, LPCWSTR) {
                                               auto self = alive.lock();
                                               if (self && *self) (*self)->run_next_script();
                                             })
                                             .Get());
  if (FAILED(started)) run_next_script();
}

void WebView::deliver(BridgeDelivery delivery, std::function<void()> done) {
  // Replies and agent events are for a page that may talk to native code; after a navigation
  // elsewhere they are dropped here.
  if (closed_ || !view_ || !page_may_talk()) {
    if (done) done();
    return;
  }
  outbox_->add(std::move(delivery), std::move(done));
}

bool WebView::page_may_talk() {
  // Asked for every delivery, however fast an agent prints: the origin is parsed once per page.
  if (committed_ != checked_) {
    checked_ = committed_;
    may_talk_ = hooks_.bridge_policy && hooks_.bridge_policy(committed_);
  }
  return may_talk_;
}

void WebView::send_batch(BridgeOutbox::Batch batch, std::function<void()> finished) {
  if (!view_ || !page_may_talk()) return finished();
  // "zanfo", the batch's number, whether it holds an image, the documents it names (tokens,
  // which hold no space), then the batch itself: the relay reads the head, hands the batch on
  // and acknowledges the number.
  const std::uint64_t serial = ++batch_serial_;
  std::string documents;
  for (const auto& d : batch.documents) {
    if (!documents.empty()) documents += ' ';
    documents += d;
  }
  std::string message = "zanfo\n" + std::to_string(serial) + "\n" + (batch.images ? "yes" : "no") +
                        "\n" + documents + "\n" + batch.text;
  batches_.emplace(serial, std::move(finished));
  if (FAILED(view_->PostWebMessageAsString(widen(message).c_str()))) {
    auto it = batches_.find(serial);
    if (it != batches_.end()) {
      auto done = std::move(it->second);
      batches_.erase(it);
      done();
    }
  }
}

void WebView::navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
  TopNavigation navigation;
  navigation.uri = text_of([args](LPWSTR* out) { return args->get_Uri(out); });
  BOOL flag = FALSE;
  args->get_IsUserInitiated(&flag);
  navigation.user_gesture = flag;
  flag = FALSE;
  args->get_IsRedirected(&flag);
  navigation.redirect = flag;
  navigation.committed_uri = committed_;
  UINT64 id = 0;
  args->get_NavigationId(&id);
  if (!own_navigation_.empty() && navigation.uri == own_navigation_) {
    navigation.own = true;
    own_navigation_.clear();
  }
  auto verdict = decide_top_navigation(setup_.settings, hooks_.navigation_policy, navigation);
  if (!verdict.allow) {
    args->put_Cancel(TRUE);
    if (verdict.open_external && handed_over_.insert(id).second && hooks_.open_external) {
      hooks_.open_external(navigation.uri);
      if (handed_over_.size() > remembered_hand_overs) handed_over_.erase(handed_over_.begin());
    }
    if (!verdict.failed_reason.empty()) {
      show_built_in(failed_page_uri(setup_.settings, verdict.failed_reason, verdict.failed_host));
    }
    return;
  }
  if (navigation.redirect) return;
  // The document on screen goes: a batch handed to it may never be acknowledged.
  outbox_->document_replaced();
  batches_.clear();
  if (hooks_.on_load) hooks_.on_load(navigation.uri, LoadEvent::started);
}

void WebView::navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args) {
  BOOL success = FALSE;
  args->get_IsSuccess(&success);
  COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
  args->get_WebErrorStatus(&status);
  // The document on screen from now on: every delivery and script is checked against it.
  committed_ = source();
  const std::string& uri = committed_;
  outbox_->document_replaced();
  batches_.clear();
  if (!success) {
    // Our own cancellations end here too; they need nothing more.
    if (status == COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED) return;
    if (reloading_) {
      reloading_ = false;
      return show_built_in(stopped_page_uri(setup_.settings, "other"));
    }
    // A page of the service that could not load gives way to the built-in page.
    const std::string scheme = scheme_of(uri);
    if ((scheme == "http" || scheme == "https") && hooks_.navigation_policy &&
        hooks_.navigation_policy(uri) && !setup_.settings.is_local_origin(uri)) {
      return show_built_in(
          failed_page_uri(setup_.settings, failure_reason(status), config::host_of(uri)));
    }
  }
  reloading_ = false;
  if (success) last_page_ = uri;
  if (hooks_.on_load) hooks_.on_load(uri, LoadEvent::finished);
}

void WebView::message_received(ICoreWebView2WebMessageReceivedEventArgs* args) {
  // The whole origin of the document that posted must be one that may talk to native code.
  const std::string source = text_of([args](LPWSTR* out) { return args->get_Source(out); });
  if (!hooks_.bridge_policy || !hooks_.bridge_policy(source)) return;
  // The page's posts are texts, the document's token, a line feed, then the page's own text;
  // what the relay says of itself (acknowledgements, pastes, keys) is an object.
  LPWSTR posted = nullptr;
  if (SUCCEEDED(args->TryGetWebMessageAsString(&posted)) && posted) {
    std::string text = take_text(posted);
    auto line = text.find('\n');
    if (line == std::string::npos || !hooks_.on_message) return;
    std::string document = text.substr(0, line);
    text.erase(0, line + 1);
    hooks_.on_message(std::move(document), std::move(text));
    return;
  }
  const std::string json = text_of([args](LPWSTR* out) { return args->get_WebMessageAsJson(out); });
  auto message = nlohmann::json::parse(json, nullptr, false);
  if (!message.is_object()) return;
  auto kind = message.find("k");
  if (kind == message.end() || !kind->is_string()) return;
  auto text = [&message](const char* name) -> std::optional<std::string> {
    auto it = message.find(name);
    if (it == message.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  const std::string& what = kind->get_ref<const std::string&>();
  if (what == "ack") {
    auto serial = message.find("s");
    if (serial == message.end() || !serial->is_number_unsigned()) return;
    auto it = batches_.find(serial->get<std::uint64_t>());
    if (it == batches_.end()) return;
    auto finished = std::move(it->second);
    batches_.erase(it);
    finished();
  } else if (what == "paste") {
    if (auto document = text("d"); document && hooks_.on_paste) hooks_.on_paste(*document);
  } else if (what == "key") {
    auto index = message.find("i");
    if (index != message.end() && index->is_number_unsigned() && hooks_.page_first_key) {
      hooks_.page_first_key(index->get<std::size_t>());
    }
  }
}

void WebView::resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.GetAddressOf())) || !request) return;
  ICoreWebView2WebResourceRequest* r = request.Get();
  const std::string uri = text_of([r](LPWSTR* out) { return r->get_Uri(out); });
  auto path = local_path(setup_.settings, uri);
  int status = 200;
  const wchar_t* reason = L"OK";
  std::string headers;
  std::string body;
  if (!path) {
    status = 404;
    reason = L"Not Found";
  } else {
    auto served = assets::serve(*path, setup_.settings);
    body = std::move(served.bytes);
    headers = "Content-Type: " + served.content_type +
              "\r\nCache-Control: no-store"
              // The start page loads its module script and style sheet in CORS mode.
              "\r\nAccess-Control-Allow-Origin: " +
              setup_.settings.local_scheme + "://" + setup_.settings.local_host;
    if (served.content_security_policy) {
      headers += "\r\nContent-Security-Policy: " + *served.content_security_policy;
    }
  }
  ComPtr<IStream> stream;
  stream.Attach(::SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()),
                                    static_cast<UINT>(body.size())));
  ComPtr<ICoreWebView2WebResourceResponse> response;
  if (environment_ &&
      SUCCEEDED(environment_->CreateWebResourceResponse(
          stream.Get(), status, reason, widen(headers).c_str(), response.GetAddressOf()))) {
    args->put_Response(response.Get());
  }
}

void WebView::process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
  args->get_ProcessFailedKind(&kind);
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED: {
      // The page is gone, and whatever was handed to it.
      outbox_->document_replaced();
      batches_.clear();
      if (reloads_.take(ReloadBudget::Clock::now())) {
        reloading_ = true;
        if (view_) view_->Reload();
        return;
      }
      reloading_ = false;
      // A process that cannot even show the built-in page is not started again and again.
      if (is_stopped_page(setup_.settings, committed_)) return;
      show_built_in(stopped_page_uri(setup_.settings, "other"));
      return;
    }
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE: {
      // Raised again every few seconds while the page does not answer: one question at a time.
      if (asking_unresponsive_) return;
      asking_unresponsive_ = true;
      std::weak_ptr<WebView*> alive = alive_;
      HWND parent = setup_.parent;
      setup_.timers->soon([alive, parent] {
        int answer = ::MessageBoxW(parent,
                                   L"A página não está respondendo.\n\nRecarregar a página? "
                                   L"Escolha \"Não\" para esperar.",
                                   L"Zanfo", MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
        auto self = alive.lock();
        if (!self || !*self) return;
        (*self)->asking_unresponsive_ = false;
        if (answer == IDYES && (*self)->view_) (*self)->view_->Reload();
      });
      return;
    }
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED: {
      // Every web view of the environment is closed with it: the application starts a new
      // engine for all its windows, from the loop, not from inside this event.
      outbox_->document_replaced();
      batches_.clear();
      std::weak_ptr<WebView*> alive = alive_;
      setup_.timers->soon([alive] {
        auto self = alive.lock();
        if (self && *self && (*self)->hooks_.engine_lost) (*self)->hooks_.engine_lost();
      });
      return;
    }
    default:
      // Frames, the GPU and utility processes: the runtime brings them back.
      return;
  }
}

void WebView::key_pressed(ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
  COREWEBVIEW2_KEY_EVENT_KIND kind{};
  args->get_KeyEventKind(&kind);
  if (kind != COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN &&
      kind != COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN) {
    return;
  }
  UINT virtual_key = 0;
  args->get_VirtualKey(&virtual_key);
  Key key{static_cast<WORD>(virtual_key), 0};
  // The reference asks for the modifiers' state from the keyboard as the key came.
  if (::GetKeyState(VK_CONTROL) < 0) key.modifiers |= FCONTROL;
  if (::GetKeyState(VK_SHIFT) < 0) key.modifiers |= FSHIFT;
  if (::GetKeyState(VK_MENU) < 0) key.modifiers |= FALT;
  if (hooks_.menu_key && hooks_.menu_key(key)) args->put_Handled(TRUE);
}

void WebView::download_starting(ICoreWebView2DownloadStartingEventArgs* args) {
  // Every download asks where to save it, as on Linux; declining cancels it.
  ComPtr<ICoreWebView2Deferral> deferral;
  if (FAILED(args->GetDeferral(deferral.GetAddressOf())) || !deferral) {
    args->put_Cancel(TRUE);
    return;
  }
  ComPtr<ICoreWebView2DownloadStartingEventArgs> held(args);
  std::string suggested = text_of([args](LPWSTR* out) { return args->get_ResultFilePath(out); });
  HWND parent = setup_.parent;
  setup_.timers->soon([held, deferral, suggested, parent] {
    bool chosen = false;
    ComPtr<IFileSaveDialog> dialog;
    if (SUCCEEDED(::CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IFileSaveDialog,
                                     reinterpret_cast<void**>(dialog.GetAddressOf())))) {
      std::wstring name = widen(suggested);
      auto slash = name.find_last_of(L"\\/");
      if (slash != std::wstring::npos) name = name.substr(slash + 1);
      dialog->SetFileName(name.c_str());
      ComPtr<IShellItem> item;
      LPWSTR path = nullptr;
      if (SUCCEEDED(dialog->Show(parent)) && SUCCEEDED(dialog->GetResult(item.GetAddressOf())) &&
          SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
        held->put_ResultFilePath(path);
        ::CoTaskMemFree(path);
        chosen = true;
      }
    }
    if (!chosen) held->put_Cancel(TRUE);
    deferral->Complete();
  });
}

void WebView::zoom(Window::Zoom change) {
  when_ready([this, change] {
    double level = 1.0;
    if (change == Window::Zoom::in) level = zoom_step(zoom_, 1);
    if (change == Window::Zoom::out) level = zoom_step(zoom_, -1);
    zoom_ = level;
    controller_->put_ZoomFactor(level);
    if (hooks_.zoom_changed) hooks_.zoom_changed(level);
  });
}

void WebView::find() {
  when_ready([this] {
    // The engine's own find bar, in the runtimes that have the find interface: it searches as
    // the user types, counts and wraps. Older runtimes have no find at all with the browser's
    // keys off, which the about card's runtime version explains.
    auto findable = query<ICoreWebView2_28>(view_.Get(), IID_ICoreWebView2_28);
    auto environment =
        query<ICoreWebView2Environment15>(environment_.Get(), IID_ICoreWebView2Environment15);
    if (!findable || !environment) return;
    ComPtr<ICoreWebView2Find> find;
    ComPtr<ICoreWebView2FindOptions> options;
    if (FAILED(findable->get_Find(find.GetAddressOf())) || !find ||
        FAILED(environment->CreateFindOptions(options.GetAddressOf())) || !options) {
      return;
    }
    options->put_FindTerm(L"");
    options->put_SuppressDefaultFindDialog(FALSE);
    find->Start(options.Get(), handler<ICoreWebView2FindStartCompletedHandler>(
                                   IID_ICoreWebView2FindStartCompletedHandler, [](HRESULT) {})
                                   .Get());
  });
}

void WebView::print() {
  when_ready([this] {
    // The system's print dialog for the page; a runtime without it gets the page's own print.
    if (auto printable = query<ICoreWebView2_16>(view_.Get(), IID_ICoreWebView2_16)) {
      printable->ShowPrintUI(COREWEBVIEW2_PRINT_DIALOG_KIND_SYSTEM);
      return;
    }
    view_->ExecuteScript(L"window.print()", handler<ICoreWebView2ExecuteScriptCompletedHandler>(
                                                IID_ICoreWebView2ExecuteScriptCompletedHandler,
                                                [](HRESULT, LPCWSTR) {})
                                                .Get());
  });
}

}  // namespace zanfo::shell::win32
