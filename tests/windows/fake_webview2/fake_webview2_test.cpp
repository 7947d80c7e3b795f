// The fake engine itself: it raises events and completions later, from the loop (never inside
// the call); it hides interface versions above a test's ceiling; it reports what was not
// released; a navigation cancelled in NavigationStarting never commits; a message posted to
// the page is lost when a navigation starts before its delivery.
#include "fake_webview2.hpp"

#include <shlwapi.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "com.hpp"

namespace zanfo::fake_webview2 {
namespace {

using Names = std::vector<std::string>;

// A handler as the backend writes one: a counted COM object calling a function.
template <class I, class... A>
class Handler final : public I {
 public:
  // The count starts at one and belongs to whoever called new, so a handler is made through
  // `make`, whose Ref takes that reference over.
  explicit Handler(std::function<HRESULT(A...)> body) : body_(std::move(body)) {}
  static Ref<I> make(std::function<HRESULT(A...)> body) {
    return Ref<I>::adopt(new Handler(std::move(body)));
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    // Two interfaces are answered: IUnknown and the first entry of the handler interface's chain.
    // Any other IID gets E_NOINTERFACE and a null pointer, as COM requires.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, *Interface<I>::chain[0])) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // A plain integer, not an interlocked one: a handler has to be referenced and released on one
  // thread.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The new count is copied first because `refs_` is gone once the object has deleted itself.
    ULONG left = --refs_;
    if (!left) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(A... args) override { return body_(args...); }

 private:
  // The tests' lambdas capture locals by reference, while a registered handler lives on until
  // TearDown closes the controller. Events that touch those locals must therefore have been raised
  // before the test body returns.
  std::function<HRESULT(A...)> body_;
  ULONG refs_ = 1;
};

using EnvironmentDone = Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                                ICoreWebView2Environment*>;
using ControllerDone = Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                               ICoreWebView2Controller*>;
using Starting = Handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                         ICoreWebView2NavigationStartingEventArgs*>;
using Completed = Handler<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
                          ICoreWebView2NavigationCompletedEventArgs*>;
using ScriptDone = Handler<ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>;
using Download = Handler<ICoreWebView2DownloadStartingEventHandler, ICoreWebView2*,
                         ICoreWebView2DownloadStartingEventArgs*>;
using Failed = Handler<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*,
                       ICoreWebView2ProcessFailedEventArgs*>;
using Resource = Handler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                         ICoreWebView2WebResourceRequestedEventArgs*>;

std::wstring text(LPWSTR value) {
  return take_string(value);
}

class FakeEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    // S_FALSE (the thread already had an apartment) also counts as success, and either way one
    // CoUninitialize in TearDown balances it.
    ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    // A real window is needed, because CreateCoreWebView2Controller refuses a handle that fails
    // IsWindow. STATIC is a system class, so nothing has to be registered, and without WS_VISIBLE
    // the window never shows.
    parent_ = ::CreateWindowExW(0, L"STATIC", L"parent", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480,
                                nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(parent_);
  }

  void TearDown() override {
    // Close comes before the releases since it drops the registered handlers, which would
    // otherwise be reported as held. It is harmless after a test that closed the controller
    // itself, and skipped when none was made.
    if (controller_) controller_->Close();
    controller_.reset();
    view_.reset();
    environment_.reset();
    // Queued tasks hold references to the engine's objects, so the queue has to be empty before
    // the count below can be zero.
    EXPECT_TRUE(engine_.run_until_idle());
    EXPECT_EQ(engine_.live_objects(), Names{}) << "released by the end of the test";
    ::DestroyWindow(parent_);
    ::CoUninitialize();
  }

  // The environment, a controller and its web view, as the backend makes them.
  void open() {
    // The handler's Ref is a temporary that dies at the end of this statement. The engine's own
    // reference is what keeps the handler alive until the loop calls it.
    ASSERT_EQ(create_environment(
                  nullptr, L"C:\\profile", nullptr,
                  EnvironmentDone::make([&](HRESULT result, ICoreWebView2Environment* env) {
                    EXPECT_EQ(result, S_OK);
                    // The callback's argument is only lent for the call, so the Ref is built from
                    // it with a reference of its own. Compare `adopt` below, for pointers that
                    // arrive already counted.
                    environment_ = Ref<ICoreWebView2Environment>(env);
                    return S_OK;
                  }).get()),
              S_OK);
    // Nothing has been called back yet: the loop must run before `environment_` is set.
    ASSERT_TRUE(engine_.run_until_idle());
    ASSERT_TRUE(environment_);
    ASSERT_EQ(environment_->CreateCoreWebView2Controller(
                  parent_, ControllerDone::make([&](HRESULT result, ICoreWebView2Controller* c) {
                             EXPECT_EQ(result, S_OK);
                             controller_ = Ref<ICoreWebView2Controller>(c);
                             return S_OK;
                           }).get()),
              S_OK);
    ASSERT_TRUE(engine_.run_until_idle());
    ASSERT_TRUE(controller_);
    ICoreWebView2* view = nullptr;
    ASSERT_EQ(controller_->get_CoreWebView2(&view), S_OK);
    // get_CoreWebView2 returns a counted reference, and `adopt` takes it without adding another. A
    // second count here would show up as a leaked WebView in TearDown.
    view_ = Ref<ICoreWebView2>::adopt(view);
    ASSERT_EQ(engine_.web_views().size(), 1u);
  }

  // A handle on the first web view created. It shares the view's record, so it can be read after
  // the objects are gone; `at` throws if no controller was made.
  WebView page() { return engine_.web_views().at(0); }

  // Declared before the references below, so it is destroyed after them.
  Engine engine_;
  HWND parent_ = nullptr;
  Ref<ICoreWebView2Environment> environment_;
  Ref<ICoreWebView2Controller> controller_;
  Ref<ICoreWebView2> view_;
};

TEST_F(FakeEngine, CompletionsAndEventsComeLaterFromTheLoop) {
  bool environment_done = false;
  ASSERT_EQ(create_environment(nullptr, L"C:\\profile", nullptr,
                               EnvironmentDone::make([&](HRESULT, ICoreWebView2Environment* env) {
                                 environment_done = true;
                                 environment_ = Ref<ICoreWebView2Environment>(env);
                                 return S_OK;
                               }).get()),
            S_OK);
  EXPECT_FALSE(environment_done) << "not inside the call";
  ASSERT_TRUE(engine_.run_until_idle());
  EXPECT_TRUE(environment_done);

  bool controller_done = false;
  environment_->CreateCoreWebView2Controller(
      parent_, ControllerDone::make([&](HRESULT, ICoreWebView2Controller* c) {
                 controller_done = true;
                 controller_ = Ref<ICoreWebView2Controller>(c);
                 return S_OK;
               }).get());
  EXPECT_FALSE(controller_done);
  ASSERT_TRUE(engine_.run_until_idle());
  ASSERT_TRUE(controller_done);
  ICoreWebView2* view = nullptr;
  ASSERT_EQ(controller_->get_CoreWebView2(&view), S_OK);
  view_ = Ref<ICoreWebView2>::adopt(view);

  std::vector<std::wstring> seen;
  // Both registrations below write the same token. That is fine here because neither handler is
  // removed by token; Close drops them.
  EventRegistrationToken token{};
  view_->add_NavigationStarting(
      Starting::make([&](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        LPWSTR uri = nullptr;
        args->get_Uri(&uri);
        seen.push_back(L"starting " + text(uri));
        return S_OK;
      }).get(),
      &token);
  view_->add_NavigationCompleted(
      Completed::make([&](ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args) {
        BOOL ok = FALSE;
        args->get_IsSuccess(&ok);
        LPWSTR source = nullptr;
        sender->get_Source(&source);
        // The source is asked of the sender inside the event: a successful navigation changes it
        // before NavigationCompleted is raised.
        seen.push_back((ok ? L"completed " : L"failed ") + text(source));
        return S_OK;
      }).get(),
      &token);
  view_->ExecuteScript(L"1 + 1", ScriptDone::make([&](HRESULT, LPCWSTR result) {
                                   seen.push_back(std::wstring(L"script ") + result);
                                   return S_OK;
                                 }).get());
  // Its task is queued behind the script's, hence the order expected below. NavigationStarting is
  // raised by that task, and the commit with NavigationCompleted by a further one. No filter is
  // registered and `network` is true by default, so the page loads.
  ASSERT_EQ(view_->Navigate(L"https://service.example/"), S_OK);
  EXPECT_TRUE(seen.empty()) << "nothing inside add_, ExecuteScript or Navigate";
  ASSERT_TRUE(engine_.run_until_idle());
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"script null", L"starting https://service.example/",
                                             L"completed https://service.example/"}));
  EXPECT_EQ(engine_.web_views().at(0).handlers("NavigationStarting"), 1u);

  // Only the UI thread may use the objects.
  HRESULT elsewhere = S_OK;
  // The join comes before the result is read, so the other thread has finished with `elsewhere`.
  // The refused call starts no navigation and adds exactly one to the engine's count.
  std::thread([&] { elsewhere = view_->Navigate(L"https://service.example/b"); }).join();
  EXPECT_EQ(elsewhere, RPC_E_WRONG_THREAD);
  EXPECT_EQ(engine_.wrong_thread_calls(), 1);
}

TEST_F(FakeEngine, InterfacesAboveTheCeilingAreRefused) {
  struct Case {
    const char* family;
    int ceiling;
    const IID& iid;
    bool on_view;  // else on the environment
    HRESULT expected;
  };
  // Each family has its own ceiling, and the ceiling itself is still offered: 27 hides
  // ICoreWebView2_28 but not ICoreWebView2_27. The last row asks the web view for the controller's
  // interface, which is another object's.
  const Case cases[] = {
      {"ICoreWebView2", 28, IID_ICoreWebView2_28, true, S_OK},
      {"ICoreWebView2", 27, IID_ICoreWebView2_28, true, E_NOINTERFACE},
      {"ICoreWebView2", 27, IID_ICoreWebView2_27, true, S_OK},
      {"ICoreWebView2", 3, IID_ICoreWebView2_4, true, E_NOINTERFACE},
      {"ICoreWebView2Environment", 14, IID_ICoreWebView2Environment15, false, E_NOINTERFACE},
      {"ICoreWebView2Environment", 15, IID_ICoreWebView2Environment15, false, S_OK},
      {"ICoreWebView2", 1, IID_ICoreWebView2Controller, true, E_NOINTERFACE},
  };
  open();
  for (const auto& c : cases) {
    engine_.limit(c.family, c.ceiling);
    IUnknown* object = c.on_view ? static_cast<IUnknown*>(view_.get()) : environment_.get();
    void* out = nullptr;
    EXPECT_EQ(object->QueryInterface(c.iid, &out), c.expected)
        << c.family << " up to " << c.ceiling;
    // A successful QueryInterface added a reference; left unreleased it would fail the check in
    // TearDown.
    if (out) static_cast<IUnknown*>(out)->Release();
    // 1000 is above every version in the table, so one row's ceiling does not reach into the next.
    engine_.limit(c.family, 1000);
  }
}

TEST_F(FakeEngine, WhatIsNotReleasedIsReported) {
  open();
  EventRegistrationToken token{};
  view_->add_NavigationStarting(
      Starting::make([](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*) {
        return S_OK;
      }).get(),
      &token);
  // The namespace's function, not the engine's own: it counts every engine, so something leaked by
  // an earlier test would appear here too. The names are expected in byte order, which puts the
  // lower-case "handler" last.
  EXPECT_EQ(live_objects(), (Names{"Controller", "Environment", "WebView",
                                   "handler ICoreWebView2NavigationStartingEventHandler"}));

  ICoreWebView2* leaked = view_.get();
  leaked->AddRef();  // the fault: one reference too many
  controller_->Close();
  controller_.reset();
  view_.reset();
  environment_.reset();
  ASSERT_TRUE(engine_.run_until_idle());
  // The web view keeps its environment; Close released the handler.
  EXPECT_EQ(live_objects(), (Names{"Environment", "WebView"}));
  EXPECT_TRUE(engine_.web_views().at(0).closed());
  // The last reference to the web view goes here, and with it the one the view held on its
  // environment, so both names disappear together.
  leaked->Release();
  EXPECT_EQ(live_objects(), Names{});
}

TEST_F(FakeEngine, ANavigationCancelledInStartingNeverCommits) {
  open();
  EventRegistrationToken token{};
  // The backend's policy, in small: only its own host loads inside.
  view_->add_NavigationStarting(
      Starting::make([](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        LPWSTR uri = nullptr;
        args->get_Uri(&uri);
        // The answer has to be given inside the handler, because the engine reads it as soon as
        // the event has been raised.
        if (!text(uri).starts_with(L"https://service.example/")) args->put_Cancel(TRUE);
        return S_OK;
      }).get(),
      &token);
  std::vector<COREWEBVIEW2_WEB_ERROR_STATUS> completions;
  view_->add_NavigationCompleted(
      Completed::make([&](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
        COREWEBVIEW2_WEB_ERROR_STATUS status{};
        args->get_WebErrorStatus(&status);
        completions.push_back(status);
        return S_OK;
      }).get(),
      &token);

  // `this->` is needed: the variable's own name is already in scope in its initializer and hides
  // the method.
  auto page = this->page();
  auto inside = page.navigate_from_page(L"https://service.example/chat");
  EXPECT_FALSE(inside.cancelled);
  EXPECT_EQ(page.source(), L"https://service.example/chat");

  auto foreign = page.navigate_from_page(L"https://elsewhere.example/");
  EXPECT_TRUE(foreign.cancelled);
  // A cancelled navigation uses up an id as well: the first one took 1, this one takes 2.
  EXPECT_NE(foreign.navigation_id, inside.navigation_id);
  EXPECT_EQ(page.source(), L"https://service.example/chat");
  // A successful navigation reports the status UNKNOWN, so the first entry is the good load. The
  // second shows that a cancelled navigation still ends with a completion.
  EXPECT_EQ(completions, (std::vector<COREWEBVIEW2_WEB_ERROR_STATUS>{
                             COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN,
                             COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED}));
}

TEST_F(FakeEngine, AMessageToThePageIsLostWhenANavigationStartsFirst) {
  open();
  auto page = this->page();
  ASSERT_EQ(view_->PostWebMessageAsJson(L"{\"n\":1}"), S_OK);
  // `messages()` returns a copy, so it is asked again after the loop has run rather than kept.
  EXPECT_EQ(page.messages().at(0).state, PostedMessage::State::pending);
  ASSERT_TRUE(engine_.run_until_idle());
  EXPECT_EQ(page.messages().at(0).state, PostedMessage::State::delivered);

  // Without the hold, navigate_from_page would run the loop with the delivery tasks queued ahead
  // of the navigation, and both messages would arrive before it started.
  page.hold_messages(true);
  ASSERT_EQ(view_->PostWebMessageAsJson(L"{\"n\":2}"), S_OK);
  ASSERT_EQ(view_->PostWebMessageAsString(L"three"), S_OK);
  page.navigate_from_page(L"https://service.example/other");
  // Releasing delivers only what is still pending; messages the navigation dropped stay dropped.
  page.hold_messages(false);
  auto messages = page.messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[1].state, PostedMessage::State::dropped);
  EXPECT_EQ(messages[2].state, PostedMessage::State::dropped);
  EXPECT_FALSE(messages[2].json);
  // What does not parse is refused, as the reference says.
  EXPECT_EQ(view_->PostWebMessageAsJson(L"{not json"), E_INVALIDARG);
}

TEST_F(FakeEngine, TheBackendServesItsOwnOriginThroughWebResourceRequested) {
  open();
  ASSERT_EQ(view_->AddWebResourceRequestedFilter(L"http://local.example/*",
                                                 COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL),
            S_OK);
  EventRegistrationToken token{};
  // A raw pointer is enough: the fixture keeps the environment until after Close has released the
  // handler.
  ICoreWebView2Environment* environment = environment_.get();
  view_->add_WebResourceRequested(
      Resource::make([environment](ICoreWebView2*,
                                   ICoreWebView2WebResourceRequestedEventArgs* args) {
        static const char body[] = "<p>ola</p>";
        // The size leaves out the terminating zero, so the body compares equal to the ten
        // characters. SHCreateMemStream copies the bytes.
        IStream* stream = ::SHCreateMemStream(reinterpret_cast<const BYTE*>(body), sizeof body - 1);
        ICoreWebView2WebResourceResponse* response = nullptr;
        environment->CreateWebResourceResponse(stream, 200, L"OK", L"Content-Type: text/html",
                                               &response);
        // The response keeps the stream for the later read, so the handler gives up its own
        // reference here, and likewise the response's after put_Response.
        stream->Release();
        args->put_Response(response);
        response->Release();
        return S_OK;
      }).get(),
      &token);

  auto page = this->page();
  // The filter was added for all contexts, so a script request matches it too.
  auto served = page.request_resource(L"http://local.example/index.html",
                                      COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT);
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);
  EXPECT_EQ(served->headers, L"Content-Type: text/html");
  EXPECT_EQ(served->body, "<p>ola</p>");
  EXPECT_FALSE(page.request_resource(L"https://elsewhere.example/",
                                     COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT));

  // The document request of a navigation goes through the same filter and handler, and the 200
  // answer makes it commit.
  ASSERT_EQ(view_->Navigate(L"http://local.example/"), S_OK);
  ASSERT_TRUE(engine_.run_until_idle());
  EXPECT_EQ(page.source(), L"http://local.example/");
  ASSERT_TRUE(page.last_document_response());
  EXPECT_EQ(page.last_document_response()->body, "<p>ola</p>");
}

TEST_F(FakeEngine, TheBrowserProcessEndClosesEveryWebViewOfItsEnvironment) {
  open();
  Ref<ICoreWebView2Controller> second;
  environment_->CreateCoreWebView2Controller(
      parent_, ControllerDone::make([&](HRESULT, ICoreWebView2Controller* c) {
                 second = Ref<ICoreWebView2Controller>(c);
                 return S_OK;
               }).get());
  ASSERT_TRUE(engine_.run_until_idle());
  ASSERT_TRUE(second);
  ICoreWebView2* second_view = nullptr;
  second->get_CoreWebView2(&second_view);
  int failures = 0;
  EventRegistrationToken token{};
  // One handler object serves both views, so `failures` adds up over them.
  auto count = Failed::make([&](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*) {
    ++failures;
    return S_OK;
  });
  view_->add_ProcessFailed(count.get(), &token);
  second_view->add_ProcessFailed(count.get(), &token);

  // A renderer's end is reported to its own view alone: the count goes from 0 to 1 and the other
  // view stays open.
  engine_.web_views().at(0).fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
  EXPECT_EQ(failures, 1);
  EXPECT_FALSE(engine_.web_views().at(1).closed());

  // The browser process is shared by the environment, so both views report: 1 + 2 = 3.
  engine_.web_views().at(0).fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
  EXPECT_EQ(failures, 3);
  EXPECT_TRUE(engine_.web_views().at(0).closed());
  EXPECT_TRUE(engine_.web_views().at(1).closed());
  EXPECT_EQ(second_view->Navigate(L"https://service.example/"),
            HRESULT_FROM_WIN32(ERROR_INVALID_STATE));
  // This pointer came counted and is in no Ref, so it is released by hand. A closed view still
  // exists until its last release.
  second_view->Release();
}

TEST_F(FakeEngine, ADownloadWaitsForTheBackendsDeferral) {
  open();
  ICoreWebView2_4* view4 = nullptr;
  ASSERT_EQ(view_->QueryInterface(IID_ICoreWebView2_4, reinterpret_cast<void**>(&view4)), S_OK);
  // The backend's way: take a deferral, ask the user later from the loop, then complete.
  static ICoreWebView2Deferral* deferral;
  // Static, like the deferral above, because a timer callback is a plain function pointer and its
  // lambda cannot capture anything.
  static ICoreWebView2DownloadStartingEventArgs* kept;
  EventRegistrationToken token{};
  view4->add_DownloadStarting(
      Download::make([](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
        args->GetDeferral(&deferral);
        kept = args;
        // The arguments are used again when the timer fires, long after this handler returned, so
        // they need a reference of their own.
        kept->AddRef();
        ::SetTimer(nullptr, 0, 50, [](HWND, UINT, UINT_PTR timer, DWORD) {
          ::KillTimer(nullptr, timer);
          // The path is set before Complete, since completing the deferral makes the answer final.
          kept->put_ResultFilePath(L"C:\\chosen\\f.txt");
          kept->Release();
          deferral->Complete();
          deferral->Release();
        });
        return S_OK;
      }).get(),
      &token);
  view4->Release();

  // The open deferral counts as pending, so this call keeps running the loop until the 50 ms timer
  // has fired and completed it.
  auto answer = page().start_download(L"https://service.example/f.txt", L"C:\\Downloads\\f.txt");
  EXPECT_TRUE(answer.deferred);
  EXPECT_FALSE(answer.cancelled);
  EXPECT_EQ(answer.result_path, L"C:\\chosen\\f.txt");
}

}  // namespace
}  // namespace zanfo::fake_webview2
