// The WebView2 half of the Windows backend, the real code, against the fake engine under Wine:
// the application builds its windows on the fake's environment and the tests play the page's
// part. Every object the engine handed out and every handler the backend gave it must be
// released when the application is gone.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fake_webview2.hpp"
#include "menu.hpp"
#include "platform/win32_text.hpp"
#include "shell/page_rules.hpp"
#include "shell/win32/shell_application.hpp"
#include "shell/zoom_store.hpp"

namespace zanfo::shell::win32 {
namespace {

namespace fake = zanfo::fake_webview2;
using platform::win32::narrow;
using platform::win32::widen;

constexpr const char* service = "https://zanfo.example.cloud";

config::Settings test_settings() {
  auto s = config::default_settings();
  s.service_origin = service;
  s.service_domain = "example.cloud";
  return s;
}

// One application on the fake engine, its main window built as the program builds it, and
// what reached the application's side of the seam.
struct Harness {
  config::Settings settings = test_settings();
  fake::Engine engine;
  std::vector<std::string> opened;
  std::vector<std::string> commands;
  std::vector<std::pair<std::string, std::string>> messages;
  std::vector<std::pair<std::string, LoadEvent>> loads;

  WindowOptions options() {
    WindowOptions o;
    o.label = "main";
    o.start_path = "index.html";
    o.title = "Zanfo";
    o.width = 800;
    o.height = 600;
    o.navigation_policy = [this](const std::string& uri) {
      return config::is_internal_host(settings, uri);
    };
    o.bridge_policy = [this](const std::string& uri) {
      auto origin = config::origin_of(uri);
      return origin == settings.service_origin || settings.is_local_origin(uri);
    };
    o.on_page_load = [this](const WindowPtr&, const std::string& uri, LoadEvent event) {
      loads.emplace_back(uri, event);
    };
    o.on_page_message = [this](const WindowPtr&, std::string document, std::string text) {
      messages.emplace_back(std::move(document), std::move(text));
    };
    return o;
  }

  // Runs `before` right after the window is built (before its controller exists), then shows
  // it, lets the engine settle and runs `body` with the fake's web view; then quits.
  void run(const std::function<void(const WindowPtr&)>& before,
           const std::function<void(const WindowPtr&, fake::WebView&)>& body) {
    {
      ShellApplication::Setup setup;
      setup.settings = settings;
      setup.create_environment = &fake::create_environment;
      setup.profile_dir = L"C:\\zanfo-test-profile";
      setup.open_external = [this](const std::string& uri) {
        opened.push_back(uri);
        return true;
      };
      auto made = ShellApplication::create(std::move(setup));
      ASSERT_TRUE(made) << made.error;
      auto& app = **made.value;
      ASSERT_TRUE(
          app.set_menu(build_menu(), [this](const std::string& id) { commands.push_back(id); }));
      RunHooks hooks;
      hooks.on_ready = [&]() -> Result<bool> {
        auto built = app.build_window(options());
        if (!built) return Result<bool>::fail(built.error);
        auto window = *built.value;
        if (before) before(window);
        window->show();
        EXPECT_TRUE(engine.run_until_idle());
        auto views = engine.web_views();
        EXPECT_EQ(views.size(), 1u);
        if (views.size() == 1 && body) body(window, views[0]);
        app.quit();
        return Result<bool>::ok(true);
      };
      EXPECT_EQ(app.run(std::move(hooks)), 0);
    }
    // Whatever the engine's message window still holds for released objects.
    engine.run_until_idle();
    EXPECT_EQ(fake::live_objects(), std::vector<std::string>{});
  }

  std::string start_uri() const { return settings.start_uri("index.html"); }
};

void press_with_ctrl(fake::WebView& view, UINT key, bool& handled) {
  BYTE state[256]{};
  ::GetKeyboardState(state);
  state[VK_CONTROL] = 0x80;
  ::SetKeyboardState(state);
  handled = view.press_key(COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN, key);
  state[VK_CONTROL] = 0;
  ::SetKeyboardState(state);
}

// The environment is asked for with the local origin's scheme as its own, and each page gets
// the settings that keep native code out of its reach.
TEST(WebView2Backend, TheEngineIsSetUpForTheBuiltInPagesAndNothingMore) {
  Harness h;
  h.run({}, [&](const WindowPtr&, fake::WebView& view) {
    auto environments = h.engine.environments();
    ASSERT_EQ(environments.size(), 1u);
    ASSERT_EQ(environments[0].custom_schemes.size(), 1u);
    const auto& scheme = environments[0].custom_schemes[0];
    EXPECT_EQ(scheme.scheme, L"zanfo");
    EXPECT_TRUE(scheme.treat_as_secure);
    EXPECT_TRUE(scheme.has_authority);
    EXPECT_TRUE(scheme.allowed_origins.empty());
    EXPECT_EQ(environments[0].user_data_folder, L"C:\\zanfo-test-profile");

    EXPECT_EQ(view.setting(L"IsWebMessageEnabled"), true);
    EXPECT_EQ(view.setting(L"AreHostObjectsAllowed"), false);
    EXPECT_EQ(view.setting(L"AreDevToolsEnabled"), false);
    EXPECT_EQ(view.setting(L"IsZoomControlEnabled"), false);
    EXPECT_EQ(view.setting(L"AreBrowserAcceleratorKeysEnabled"), false);
    ASSERT_EQ(view.document_scripts().size(), 1u);
    EXPECT_NE(view.document_scripts()[0].find(L"window !== window.top"), std::wstring::npos);
    ASSERT_FALSE(view.navigations().empty());
    EXPECT_EQ(narrow(view.navigations()[0]), h.start_uri());
    EXPECT_EQ(narrow(view.source()), h.start_uri());
    EXPECT_TRUE(view.visible());
    // One channel, the top document's: no frame is ever listened to.
    EXPECT_EQ(view.handlers("WebMessageReceived"), 1u);
    EXPECT_EQ(view.handlers("FrameCreated"), 0u);
  });
}

// The built-in pages come from the asset table, with their policy; no other host of the
// scheme answers.
TEST(WebView2Backend, TheLocalOriginIsServedFromTheAssetTable) {
  Harness h;
  h.run({}, [&](const WindowPtr&, fake::WebView& view) {
    auto page =
        view.request_resource(widen(h.start_uri()), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->headers.find(L"Content-Security-Policy: "), std::wstring::npos);
    EXPECT_NE(page->headers.find(L"Content-Type: text/html"), std::wstring::npos);
    EXPECT_FALSE(page->body.empty());
    auto other = view.request_resource(L"zanfo://elsewhere.example/index.html",
                                       COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 404);
    EXPECT_TRUE(other->body.empty());
  });
}

// Every top-level navigation is decided before anything is sent: the service loads, a foreign
// address is cancelled and handed to the system once per navigation, redirects included.
TEST(WebView2Backend, NavigationsAreDecidedBeforeAnyRequest) {
  struct Case {
    const char* what;
    std::wstring uri;
    fake::PageNavigation how;
    bool cancelled;
    std::vector<std::string> opened;
  };
  const std::string foreign = "https://other.example/x";
  const Case cases[] = {
      {"the service", widen(std::string(service) + "/c/1"), {}, false, {}},
      {"a foreign link", widen(foreign), {}, true, {foreign}},
      {"mailto by a script", L"mailto:a@example.org", {.user_initiated = false}, true, {}},
      {"tel by a click", L"tel:+5511999999999", {}, true, {"tel:+5511999999999"}},
      {"a file", L"file:///C:/Windows/win.ini", {}, true, {}},
      {"plain http to the service's domain", L"http://zanfo.example.cloud/", {}, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    h.run({}, [&](const WindowPtr&, fake::WebView& view) {
      auto outcome = view.navigate_from_page(c.uri, c.how);
      EXPECT_EQ(outcome.cancelled, c.cancelled);
      EXPECT_EQ(h.opened, c.opened);
    });
  }
}

// The splash hands over to the service, which sends the window elsewhere: the address opens
// once in the browser, and the window says what happened.
TEST(WebView2Backend, ARedirectAwayFromTheSplashOpensOnceAndShowsTheFailedPage) {
  Harness h;
  h.run({}, [&](const WindowPtr&, fake::WebView& view) {
    auto first = view.navigate_from_page(widen(std::string(service) + "/"),
                                         {.user_initiated = false, .load = fake::Load::hold});
    EXPECT_FALSE(first.cancelled);
    auto away = view.navigate_from_page(L"https://login.other.example/",
                                        {.user_initiated = false, .redirect = true});
    EXPECT_TRUE(away.cancelled);
    EXPECT_EQ(h.opened, std::vector<std::string>{"https://login.other.example/"});
    h.engine.run_until_idle();
    EXPECT_EQ(narrow(view.navigations().back()),
              failed_page_uri(h.settings, "redirect", "login.other.example"));
  });
}

// Only the top document of the two origins reaches native code; the document's token comes
// with each text.
TEST(WebView2Backend, MessagesOnlyFromTheAllowedOrigins) {
  Harness h;
  h.run({}, [&](const WindowPtr&, fake::WebView& view) {
    const std::wstring text = L"tok1\n{\"action\":\"getBinding\",\"reqId\":\"r1\"}";
    view.message_from_page(widen(h.start_uri()), fake::WebMessage::text(text));
    view.message_from_page(widen(std::string(service) + "/c/1"), fake::WebMessage::text(text));
    view.message_from_page(L"https://zanfo.example.cloud.evil.example/",
                           fake::WebMessage::text(text));
    view.message_from_page(L"http://zanfo.example.cloud/", fake::WebMessage::text(text));
    view.message_from_page(widen(std::string(service) + "/"),
                           fake::WebMessage::of_json(L"{\"a\":1}"));
    view.message_from_page(widen(std::string(service) + "/"), fake::WebMessage::text(L"no token"));
    const std::vector<std::pair<std::string, std::string>> expected(
        2, {"tok1", "{\"action\":\"getBinding\",\"reqId\":\"r1\"}"});
    EXPECT_EQ(h.messages, expected);
  });
}

BridgeDelivery reply(std::string document, std::string id) {
  BridgeDelivery d;
  d.kind = BridgeDelivery::Kind::reply;
  d.document = std::move(document);
  d.req_id = std::move(id);
  d.ok = true;
  d.payload = "null";
  return d;
}

std::wstring ack(int serial) {
  return L"{\"k\":\"ack\",\"s\":" + std::to_wstring(serial) + L"}";
}

// One batch at a time: the next goes once the page acknowledged the last, and a navigation
// while one is on its way never leaves the bridge waiting.
TEST(WebView2Backend, DeliveriesGoOneBatchAtATimeAndNeverStayStuck) {
  Harness h;
  h.run({}, [&](const WindowPtr& window, fake::WebView& view) {
    const std::wstring page = widen(std::string(service) + "/c/1");
    view.navigate_from_page(page);
    int done = 0;
    window->deliver_to_bridge(reply("tok", "r1"), [&] { ++done; });
    h.engine.run_until_idle();
    ASSERT_EQ(view.messages().size(), 1u);
    EXPECT_EQ(
        view.messages()[0].text.rfind(L"zanfo\n1\nno\ntok\n[[\"r\",\"tok\",\"r1\",true,null]]", 0),
        0u);
    EXPECT_FALSE(view.messages()[0].json);

    window->deliver_to_bridge(reply("tok", "r2"), [&] { ++done; });
    h.engine.run_until_idle();
    EXPECT_EQ(view.messages().size(), 1u) << "a second batch went before the first was run";
    EXPECT_EQ(done, 0);
    view.message_from_page(page, fake::WebMessage::of_json(ack(1)));
    h.engine.run_until_idle();
    EXPECT_EQ(done, 1);
    ASSERT_EQ(view.messages().size(), 2u);
    // A late or forged acknowledgement of a batch that is not on its way changes nothing.
    view.message_from_page(page, fake::WebMessage::of_json(ack(1)));
    EXPECT_EQ(done, 1);

    // The page goes while the batch is on its way: the engine drops it, and the bridge does not
    // wait for an acknowledgement that will never come.
    view.hold_messages(true);
    window->deliver_to_bridge(reply("tok", "r3"), [&] { ++done; });
    view.message_from_page(page, fake::WebMessage::of_json(ack(2)));
    view.navigate_from_page(widen(std::string(service) + "/c/2"));
    view.hold_messages(false);
    EXPECT_EQ(done, 3);
    window->deliver_to_bridge(reply("tok2", "r1"), [&] { ++done; });
    h.engine.run_until_idle();
    ASSERT_FALSE(view.messages().empty());
    EXPECT_NE(view.messages().back().text.find(L"\"tok2\""), std::wstring::npos);
    EXPECT_EQ(view.messages().back().state, fake::PostedMessage::State::delivered);

    // A foreign page (should one ever commit) gets nothing; the done still runs.
    int dropped = 0;
    view.navigate_from_page(L"about:blank");
    window->deliver_to_bridge(reply("tok2", "r2"), [&] { ++dropped; });
    EXPECT_EQ(dropped, 1);
  });
}

// A bitmap on the clipboard, put there by a window of the test's own.
void put_bitmap_on_clipboard() {
  HWND owner = ::CreateWindowW(L"STATIC", L"clipboard owner", 0, 0, 0, 1, 1, nullptr, nullptr,
                               ::GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(owner, nullptr);
  BITMAPINFOHEADER header{};
  header.biSize = sizeof header;
  header.biWidth = 1;
  header.biHeight = 1;
  header.biPlanes = 1;
  header.biBitCount = 32;
  const std::uint32_t pixel = 0xFF336699;
  HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, sizeof header + sizeof pixel);
  ASSERT_NE(memory, nullptr);
  auto* bytes = static_cast<char*>(::GlobalLock(memory));
  std::memcpy(bytes, &header, sizeof header);
  std::memcpy(bytes + sizeof header, &pixel, sizeof pixel);
  ::GlobalUnlock(memory);
  ASSERT_TRUE(::OpenClipboard(owner));
  ::EmptyClipboard();
  EXPECT_NE(::SetClipboardData(CF_DIB, memory), nullptr);
  ::CloseClipboard();
  ::DestroyWindow(owner);
}

// The user pasted into the service's page: native code reads the clipboard's image and hands
// it to the document that pasted, as PNG in Base64; a foreign page's word for it gets nothing.
TEST(WebView2Backend, APasteHandsTheClipboardsImageToTheDocumentThatPasted) {
  Harness h;
  h.run({}, [&](const WindowPtr&, fake::WebView& view) {
    put_bitmap_on_clipboard();
    const std::wstring page = widen(std::string(service) + "/c/1");
    view.navigate_from_page(page);
    const std::wstring paste = L"{\"k\":\"paste\",\"d\":\"tok\"}";
    view.message_from_page(L"https://zanfo.example.cloud.evil.example/",
                           fake::WebMessage::of_json(paste));
    h.engine.run_until_idle();
    EXPECT_TRUE(view.messages().empty());
    view.message_from_page(page, fake::WebMessage::of_json(paste));
    // The image is made a PNG off the UI thread, then handed over from the loop.
    for (int i = 0; i < 250 && view.messages().empty(); ++i) {
      h.engine.run_until_idle();
      ::Sleep(20);
    }
    ASSERT_EQ(view.messages().size(), 1u);
    // "iVBORw0KGgo" is the Base64 of a PNG's signature.
    EXPECT_EQ(
        view.messages()[0].text.rfind(L"zanfo\n1\nyes\ntok\n[[\"p\",\"tok\",\"iVBORw0KGgo", 0), 0u)
        << narrow(view.messages()[0].text.substr(0, 80));
  });
  // Nothing on the clipboard: nothing is sent.
  ASSERT_TRUE(::OpenClipboard(nullptr));
  ::EmptyClipboard();
  ::CloseClipboard();
  Harness empty;
  empty.run({}, [&](const WindowPtr&, fake::WebView& view) {
    const std::wstring page = widen(std::string(service) + "/c/1");
    view.navigate_from_page(page);
    view.message_from_page(page, fake::WebMessage::of_json(L"{\"k\":\"paste\",\"d\":\"tok\"}"));
    for (int i = 0; i < 10; ++i) {
      empty.engine.run_until_idle();
      ::Sleep(20);
    }
    EXPECT_TRUE(view.messages().empty());
  });
}

// A page whose process keeps dying is reloaded a few times, then the window shows the built-in
// page that says it stopped, and stops there.
TEST(WebView2Backend, ALostPageIsReloadedWithinItsBudgetThenTheBuiltInPageShows) {
  Harness h;
  h.run({}, [&](const WindowPtr&, fake::WebView& view) {
    view.navigate_from_page(widen(std::string(service) + "/c/1"));
    for (int i = 0; i < 3; ++i) {
      view.fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
      h.engine.run_until_idle();
      EXPECT_EQ(view.navigations().back(), L"reload");
    }
    view.fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
    h.engine.run_until_idle();
    const std::string stopped = stopped_page_uri(h.settings, "other");
    EXPECT_EQ(narrow(view.navigations().back()), stopped);
    const auto count = view.navigations().size();
    view.fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
    h.engine.run_until_idle();
    EXPECT_EQ(view.navigations().size(), count) << "the stopped page is not loaded again and again";
    // Frames and helper processes come back by themselves.
    view.fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED);
    h.engine.run_until_idle();
    EXPECT_EQ(view.navigations().size(), count);
  });
}

// What the program asks of a window before its controller exists happens once it does, in
// order; a script for a page that is not there yet is dropped.
TEST(WebView2Backend, CallsBeforeTheControllerArePlayedBackInOrder) {
  Harness h;
  h.run(
      [&](const WindowPtr& window) {
        window->zoom(Window::Zoom::in);
        window->zoom(Window::Zoom::in);
        window->print();
        window->evaluate_script("window.early = 1");
      },
      [&](const WindowPtr&, fake::WebView& view) {
        EXPECT_DOUBLE_EQ(view.zoom(), zoom_step(zoom_step(1.0, 1), 1));
        EXPECT_EQ(view.print_dialogs(), std::vector<COREWEBVIEW2_PRINT_DIALOG_KIND>{
                                            COREWEBVIEW2_PRINT_DIALOG_KIND_SYSTEM});
        EXPECT_TRUE(view.executed_scripts().empty());
        ASSERT_EQ(view.navigations().size(), 1u);
        EXPECT_EQ(narrow(view.navigations()[0]), h.start_uri());
      });
}

// The menu's keys are taken before the page sees them; a page-first key reaches its command
// only when the page left it alone, and the edit keys stay the page's.
TEST(WebView2Backend, MenuKeysAndPageFirstKeys) {
  Harness h;
  h.run({}, [&](const WindowPtr&, fake::WebView& view) {
    bool handled = false;
    press_with_ctrl(view, 'N', handled);
    EXPECT_TRUE(handled);
    press_with_ctrl(view, 'F', handled);
    EXPECT_FALSE(handled) << "the page sees its own find key first";
    press_with_ctrl(view, 'C', handled);
    EXPECT_FALSE(handled);
    h.engine.run_until_idle();
    EXPECT_EQ(h.commands, std::vector<std::string>{"new-window"});
    view.message_from_page(widen(h.start_uri()),
                           fake::WebMessage::of_json(L"{\"k\":\"key\",\"i\":0}"));
    view.message_from_page(widen(h.start_uri()),
                           fake::WebMessage::of_json(L"{\"k\":\"key\",\"i\":7}"));
    EXPECT_EQ(h.commands, (std::vector<std::string>{"new-window", "find"}));
  });
}

// No page gets a permission or opens a window inside; web addresses of a new-window request go
// to the browser, mail and phone addresses only by the user's hand.
TEST(WebView2Backend, PermissionsAndNewWindowsAreRefused) {
  Harness h;
  h.run({}, [&](const WindowPtr&, fake::WebView& view) {
    for (auto kind :
         {COREWEBVIEW2_PERMISSION_KIND_CAMERA, COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ,
          COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS}) {
      auto answer = view.request_permission(widen(std::string(service) + "/"), kind, true);
      EXPECT_EQ(answer.state, COREWEBVIEW2_PERMISSION_STATE_DENY);
      EXPECT_FALSE(answer.saves_in_profile);
    }
    struct Case {
      std::wstring uri;
      bool user;
      bool opened;
    };
    const Case cases[] = {{L"https://other.example/", false, true},
                          {L"mailto:a@example.org", false, false},
                          {L"mailto:a@example.org", true, true},
                          {L"file:///C:/x", true, false}};
    for (const auto& c : cases) {
      h.opened.clear();
      auto answer = view.request_new_window(c.uri, c.user);
      EXPECT_TRUE(answer.handled);
      EXPECT_FALSE(answer.new_window_given);
      EXPECT_EQ(h.opened.size(), c.opened ? 1u : 0u) << narrow(c.uri);
    }
  });
}

// Find uses the engine's find bar where the runtime has one; an older runtime has none, and
// nothing fails.
TEST(WebView2Backend, FindWithTheEnginesBarOrNotAtAllOnAnOlderRuntime) {
  for (bool old : {false, true}) {
    SCOPED_TRACE(old ? "older runtime" : "current runtime");
    Harness h;
    if (old) h.engine.limit("ICoreWebView2", 27);
    h.run({}, [&](const WindowPtr& window, fake::WebView& view) {
      window->find_in_page();
      h.engine.run_until_idle();
      EXPECT_EQ(view.find_calls().size(), old ? 0u : 1u);
    });
  }
}

// Scripts go only into pages of internal hosts, one after the other.
TEST(WebView2Backend, ScriptsRunInOrderInInternalPagesOnly) {
  Harness h;
  h.run({}, [&](const WindowPtr& window, fake::WebView& view) {
    window->evaluate_script("a()");
    window->evaluate_script("b()");
    h.engine.run_until_idle();
    EXPECT_EQ(view.executed_scripts(), (std::vector<std::wstring>{L"a()", L"b()"}));
    view.navigate_from_page(L"about:blank");
    window->evaluate_script("c()");
    h.engine.run_until_idle();
    EXPECT_EQ(view.executed_scripts().size(), 2u);
  });
}

}  // namespace
}  // namespace zanfo::shell::win32

namespace zanfo::shell::win32 {
namespace {

// The engine's browser process ends and takes every web view with it: a new engine comes, and
// each window comes back at the page it showed.
TEST(WebView2Backend, AfterTheEnginesEndEachWindowComesBackAtItsPage) {
  Harness h;
  h.run({}, [&](const WindowPtr& window, fake::WebView& view) {
    const std::wstring page = widen(std::string(service) + "/c/7");
    view.navigate_from_page(page);
    int done = 0;
    window->deliver_to_bridge(reply("tok", "r1"), [&] { ++done; });
    view.fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
    h.engine.run_until_idle();
    EXPECT_TRUE(view.closed());
    EXPECT_EQ(done, 1) << "what waited for the lost page is not left waiting";
    EXPECT_EQ(h.engine.environments().size(), 2u);
    auto views = h.engine.web_views();
    ASSERT_EQ(views.size(), 2u);
    auto& again = views[1];
    ASSERT_FALSE(again.navigations().empty());
    EXPECT_EQ(again.navigations()[0], page);
    EXPECT_EQ(again.document_scripts().size(), 1u);
    // The bridge works on the new page.
    again.message_from_page(page, fake::WebMessage::text(L"tok9\n{}"));
    ASSERT_FALSE(h.messages.empty());
    EXPECT_EQ(h.messages.back().first, "tok9");
  });
}

}  // namespace
}  // namespace zanfo::shell::win32
